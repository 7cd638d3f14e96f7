/*
 * Tests AssetServer over an in-memory AssetTree whose fixture holds a site under dist/ plus one
 * file outside it. The cases check that the shallowest folder holding index.html becomes the root;
 * that pages get the bindings script, and an optional style, ahead of their own resources; that
 * paths with doubled slashes, "." segments, percent escapes, queries and fragments still find
 * their file; and that unknown or escaping paths get a plain-text 404 that still carries the
 * security policy. inject_into_head is also tested alone.
 */
#include "asset_server.h"

#include <gtest/gtest.h>

namespace quillet::desktop {
namespace {

// Returns the first header whose name matches exactly, or an empty string when there is none.
std::string header(const AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

class AssetServerTest : public testing::Test {
 protected:
  void SetUp() override {
    tree.add_copy("dist/index.html", "<!doctype html><html><head><title>t</title></head><body><script type=\"module\" src=\"./main.js\"></script></body></html>");
    tree.add_copy("dist/main.js", "console.log(1)");
    tree.add_copy("dist/assets/editor.worker.js", "w");
    tree.add_copy("dist/assets/style.CSS", "body{}");
    tree.add_copy("dist/icons/app-icon/icon_16x16.png", "\x89PNG");
    tree.add_copy("dist/sub/index.html", "<p>sub</p>");
    tree.add_copy("dist/data.bin", "raw");
    // Lies outside dist/, so no escape case below may ever reach it.
    tree.add_copy("secret.txt", "outside the site");
    std::string error;
    // The second argument is the body served at /__quillet/bindings.js.
    auto created = AssetServer::create(tree, "/* bindings */", error);
    ASSERT_TRUE(created) << error;
    // Kept in an optional so the fixture can hold a server that exists only after create succeeds.
    server.emplace(std::move(*created));
  }

  AssetTree tree;
  std::optional<AssetServer> server;
};

TEST_F(AssetServerTest, RootServesIndexWithBindingScriptFirst) {
  EXPECT_EQ(server->root(), "dist/");
  // All three spellings of the root page must give the same page with the script injected.
  for (const char* path : {"/", "/index.html", "/./index.html"}) {
    SCOPED_TRACE(path);
    AssetResponse r = server->serve(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(r, "Content-Type"), r.content_type);
    std::string body(r.body);
    // Deferred: the parser goes on to the page's own files meanwhile.
    size_t binding = body.find("<script src=\"/__quillet/bindings.js\" defer></script>");
    ASSERT_NE(binding, std::string::npos) << body;
    // The binding tag must precede both the title and the page's module script.
    EXPECT_LT(binding, body.find("<title>"));
    EXPECT_LT(binding, body.find("./main.js"));
  }
  AssetResponse script = server->serve("/__quillet/bindings.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.body, "/* bindings */");
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
}

TEST_F(AssetServerTest, ServesNestedPathsWithContentTypes) {
  struct {
    const char* path;
    std::string body;
    const char* type;
  } cases[] = {
      {"/main.js", "console.log(1)", "text/javascript; charset=utf-8"},
      {"/assets/editor.worker.js", "w", "text/javascript; charset=utf-8"},
      {"/assets/style.CSS", "body{}", "text/css; charset=utf-8"},
      {"/icons/app-icon/icon_16x16.png", "\x89PNG", "image/png"},
      {"/icons/app-icon/icon_16x16%2Epng", "\x89PNG", "image/png"},
      {"/main.js?v=2#x", "console.log(1)", "text/javascript; charset=utf-8"},
      {"//assets//editor.worker.js", "w", "text/javascript; charset=utf-8"},
      {"/sub/", "<p>sub</p>", "text/html; charset=utf-8"},
      {"/data.bin", "raw", "application/octet-stream"},
  };
  // The cases cover an escaped dot, a query and fragment that are ignored, doubled slashes, a
  // folder served by its index.html, an uppercase extension still mapped to CSS, and an unknown
  // extension falling back to application/octet-stream.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = server->serve(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    // Every successful response carries the same policy header.
    EXPECT_EQ(header(r, "Content-Security-Policy"), AssetServer::kContentSecurityPolicy);
  }
}

TEST_F(AssetServerTest, UnknownOrEscapingPathsAreNotFound) {
  // Refused are: a path naming dist/ itself, since the root is already dist/; dot-dot segments,
  // whether literal, escaped or separated by backslashes; an escaped NUL; an invalid escape; and a
  // folder name without a trailing slash.
  for (const char* path : {"/missing.js", "/dist/index.html", "/../secret.txt", "/assets/../../secret.txt",
                           "/%2e%2e/secret.txt", "/main.js%00", "/assets", "/main.js%zz", "/assets\\..\\..\\secret.txt"}) {
    SCOPED_TRACE(path);
    AssetResponse r = server->serve(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    // Error responses carry a policy too.
    EXPECT_FALSE(header(r, "Content-Security-Policy").empty());
  }
}

TEST(AssetServer, PolicyForbidsFramesAndForeignScripts) {
  std::string csp = AssetServer::kContentSecurityPolicy;
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
}

TEST(AssetServer, TreeWithoutIndexIsRefused) {
  AssetTree tree;
  tree.add_copy("dist/main.js", "x");
  // index.htm doesn't count; only the exact name index.html marks a root.
  tree.add_copy("dist/index.htm", "x");
  std::string error;
  EXPECT_FALSE(AssetServer::create(tree, "", error));
  EXPECT_NE(error.find("index.html"), std::string::npos);
  EXPECT_FALSE(AssetServer::site_root(tree, error));
  AssetTree empty;
  EXPECT_FALSE(AssetServer::create(empty, "", error));
}

TEST(AssetServer, ShallowestIndexIsTheRoot) {
  AssetTree tree;
  tree.add_copy("a/b/index.html", "deep");
  tree.add_copy("index.html", "top");
  tree.add_copy("z/index.html", "other");
  std::string error;
  auto server = AssetServer::create(tree, "", error);
  ASSERT_TRUE(server);
  // The top-level index.html beats deeper ones, giving an empty root prefix, while deeper files
  // stay reachable by their full path.
  EXPECT_EQ(server->root(), "");
  EXPECT_EQ(AssetServer::site_root(tree, error), "");
  EXPECT_NE(std::string(server->serve("/").body).find("top"), std::string::npos);
  EXPECT_EQ(server->serve("/a/b/index.html").body, "deep");
}

TEST(AssetServer, PageStyleComesAheadOfThePagesOwn) {
  AssetTree tree;
  tree.add_copy("index.html", "<html><head><link rel=stylesheet href=app.css></head></html>");
  std::string error;
  // The fourth argument is a style injected into pages.
  auto server = AssetServer::create(tree, "", error, ":root { --x: 1; }");
  ASSERT_TRUE(server) << error;
  std::string body(server->serve("/").body);
  size_t style = body.find("<style>:root { --x: 1; }</style>");
  ASSERT_NE(style, std::string::npos) << body;
  EXPECT_LT(style, body.find("app.css"));
  // Without a style nothing but the script is added.
  auto plain = AssetServer::create(tree, "", error);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->serve("/").body).find("<style>"), std::string::npos);
  // A style that could close its element is refused, not served.
  EXPECT_FALSE(AssetServer::create(tree, "", error, "</style><script>alert(1)</script>"));
  EXPECT_NE(error.find("'<'"), std::string::npos);
}

TEST(InjectIntoHead, GoesBeforeAnyPageScript) {
  struct {
    const char* html;
    const char* expected;
  } cases[] = {
      {"<html><head><meta charset=utf-8></head></html>", "<html><head><S><meta charset=utf-8></head></html>"},
      {"<HTML><HEAD lang=en><title>x</title>", "<HTML><HEAD lang=en><S><title>x</title>"},
      {"<header><script src=a.js></script>", "<header><S><script src=a.js></script>"},
      {"<p>no scripts</p>", "<S><p>no scripts</p>"},
  };
  for (const auto& c : cases) {
    // The injected tag is swapped for <S> so each expected string shows only where it landed:
    // after an opening head tag in any letter case and with attributes, else right before the
    // first script, as in the <header> case, else at the very start.
    std::string out = inject_into_head(c.html, "<script src=\"/b.js\"></script>");
    std::string tag = "<script src=\"/b.js\"></script>";
    out.replace(out.find(tag), tag.size(), "<S>");
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace quillet::desktop
