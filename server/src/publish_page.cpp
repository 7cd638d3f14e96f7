/*
 * Builds the standalone public HTML page for a published note. The title comes from the content's
 * first line with visible text. The note's systemTags array picks the body: with a "markdown" tag
 * the content goes through cmark-gfm with GFM extensions attached, and otherwise it is escaped
 * into a pre block.
 */
#include "publish_page.h"

#include <cstdlib>
#include <memory>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace quillet::server {

std::string html_escape(std::string_view text) {
  std::string out;
  // Reserves an eighth extra for entities; heavier escaping only makes the string grow.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte that would be dropped. If it continues a character, that character
  // is cut. Example: "aé" is 3 bytes and max_bytes is 2; text[2] is a continuation byte, so end
  // falls to 1 and "a" is returned.
  std::size_t end = max_bytes;
  // Back off over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {

std::string render_markdown(const std::string& text) {
  // Registers the GFM extensions once per process; a function-local static initialiser runs only
  // once, even with several threads.
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  // Without CMARK_OPT_UNSAFE raw HTML and javascript: links are dropped.
  const int options = CMARK_OPT_DEFAULT | CMARK_OPT_GITHUB_PRE_LANG;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    if (auto* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(cmark_parser_finish(parser.get()), cmark_node_free);
  // The HTML is copied into out and then released with free; a null result gives an empty body.
  char* html = cmark_render_html(doc.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out(html ? html : "");
  free(html);
  return out;
}

bool has_tag(const nlohmann::json& note, std::string_view tag) {
  auto it = note.find("systemTags");
  // A missing or non-array systemTags means no tags, and non-string entries in it are ignored.
  if (it == note.end() || !it->is_array()) return false;
  for (const auto& t : *it) {
    if (t.is_string() && t.get_ref<const std::string&>() == tag) return true;
  }
  return false;
}

}  // namespace

std::string render_published_note(const nlohmann::json& note) {
  std::string content;
  if (auto it = note.find("content"); it != note.end() && it->is_string()) content = it->get<std::string>();
  // Title: the first non-blank line, without Markdown heading marks.
  std::string title;
  std::size_t pos = 0;
  // Using <= lets an empty last line after a trailing newline be examined, and empty content runs
  // once and finds nothing. Example: "\n## Groceries\nmilk" skips the blank line, strips "## " and
  // yields "Groceries".
  while (pos <= content.size() && title.empty()) {
    auto end = content.find('\n', pos);
    std::string line = content.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    auto first = line.find_first_not_of(" \t\r#");
    // Only leading spaces, tabs, carriage returns and # are stripped. The title is capped at 200
    // bytes without splitting a UTF-8 character.
    if (first != std::string::npos) title = utf8_prefix(std::string_view(line).substr(first), 200);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  if (title.empty()) title = "Note";
  bool markdown = has_tag(note, "markdown");
  std::string body = markdown ? render_markdown(content) : "<pre>" + html_escape(content) + "</pre>";
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         "</title><style>"
         "body{font:16px/1.6 system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;color:#222}"
         "pre{white-space:pre-wrap;word-wrap:break-word;font:inherit}"
         "pre code,code{font-family:ui-monospace,monospace;font-size:.9em}"
         "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2rem .5rem}"
         "img{max-width:100%}"
         "</style></head><body><article class=\"" +
         std::string(markdown ? "markdown" : "plain") + "\">" + body + "</article></body></html>\n";
}

}  // namespace quillet::server
