#include "url_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::desktop {
namespace {

struct Case {
  std::string url;
  bool accepted;
  std::string expect;  // handed-on URL when accepted, part of the reason when refused
};

using namespace std::string_literals;

const Case kCases[] = {
    // Accepted, with the form that reaches the browser.
    {"https://example.com/", true, "https://example.com/"},
    {"http://example.com/path/to?q=1&r=2#part", true, "http://example.com/path/to?q=1&r=2#part"},
    {"HTTPS://Example.COM/Keep/Case", true, "https://example.com/Keep/Case"},
    {"https://user:pw@example.com:8443/x", true, "https://user:pw@example.com:8443/x"},
    {"https://example.com/search?q=a%20b%28c%29", true, "https://example.com/search?q=a%20b%28c%29"},
    {"https://example.com/caf%c3%a9", true, "https://example.com/caf%C3%A9"},
    {"https://example.com/café", true, "https://example.com/café"},
    {"https://example.com/a-b_c.d,e'f+g=h@i:j&k", true, "https://example.com/a-b_c.d,e'f+g=h@i:j&k"},
    {"https://example.com/\u2010\u2030\u00a1", true, "https://example.com/\u2010\u2030\u00a1"},
    {"mailto:someone@example.com", true, "mailto:someone@example.com"},
    {"mailto:a@example.com?subject=Hello%20there", true, "mailto:a@example.com?subject=Hello%20there"},
    {"MAILTO:a@example.com?CC=b@example.com&Body=hi", true, "mailto:a@example.com?CC=b@example.com&Body=hi"},
    {"mailto:?to=a@example.com&subject=x&bcc=c@example.com&in-reply-to=%3Cid@x%3E", true,
     "mailto:?to=a@example.com&subject=x&bcc=c@example.com&in-reply-to=%3Cid@x%3E"},

    // NUL anywhere.
    {"https://example.com/\0x"s, false, "NUL"},
    {"\0https://example.com/"s, false, "NUL"},
    // Does not parse.
    {"https://example.com:80a/", false, "does not parse"},
    {"https://example.com:99999/", false, "does not parse"},
    {"https://example.com/%zz", false, "does not parse"},
    {"https://example.com/%4", false, "does not parse"},
    {"https://[::1/", false, "does not parse"},
    {"https://example.com/\xff", false, "does not parse"},
    {"https://example.com/\xc0\xaf", false, "does not parse"},
    // Script pseudo-schemes, whatever their case.
    {"javascript:alert(1)", false, "script scheme"},
    {"JavaScript:void%200", false, "script scheme"},
    {"vbscript:msgbox", false, "script scheme"},
    // data, file, ftp.
    {"data:text/html,hello", false, "data: is not allowed"},
    {"file:///etc/passwd", false, "file: is not allowed"},
    {"FTP://example.com/pub", false, "ftp: is not allowed"},
    // Only web and mail addresses leave the application.
    {"tel:+15551234", false, "tel: is not allowed"},
    {"smb://server/share", false, "smb: is not allowed"},
    {"sftp://host/file", false, "sftp: is not allowed"},
    {"ssh://host", false, "ssh: is not allowed"},
    {"apt:vim", false, "apt: is not allowed"},
    {"vscode://file/etc/passwd", false, "vscode: is not allowed"},
    {"view-source:file:///etc/passwd", false, "view-source: is not allowed"},
    {"help:foo", false, "help: is not allowed"},
    // Mail header fields that attach files, however spelt.
    {"mailto:a@example.com?attach=/etc/passwd", false, "attach is not allowed"},
    {"mailto:a@example.com?subject=x&ATTACH=/etc/passwd", false, "attach is not allowed"},
    {"mailto:a@example.com?attachment=file:///etc/passwd", false, "attachment is not allowed"},
    {"mailto:a@example.com?%61ttach=/etc/passwd", false, "attach is not allowed"},
    {"mailto:a@example.com?x-mozilla-attach=/etc/passwd", false, "x-mozilla-attach is not allowed"},
    {"mailto:a@example.com%3Fattach=/etc/passwd", false, "hides a header field"},
    {"mailto:a@example.com%26attach=/etc/passwd", false, "hides a header field"},
    // No scheme.
    {"example.com", false, "no scheme"},
    {"/relative/path", false, "no scheme"},
    {"//example.com/x", false, "no scheme"},
    {":foo", false, "no scheme"},
    {"1http://example.com/", false, "no scheme"},
    {"", false, "no scheme"},
    // http and https need a host.
    {"http:///path", false, "no host"},
    {"https:", false, "no host"},
    {"http:example.com", false, "no host"},
    {"https://user@:443/", false, "no host"},
    // Control characters other than tab.
    {"https://example.com/a\x01", false, "control character U+0001"},
    {"https://example.com/a\nb", false, "control character U+000A"},
    {"https://example.com/a\rb", false, "control character U+000D"},
    {"https://example.com/a\x7f", false, "control character U+007F"},
    {"https://example.com/a\u0085", false, "control character U+0085"},
    // Tab is no control character here but still not allowed.
    {"https://example.com/a\tb", false, "U+0009"},
    // Characters a command interpreter would act on.
    {"https://example.com/a;b", false, "';'"},
    {"https://example.com/a|b", false, "'|'"},
    {"https://example.com/$HOME", false, "'$'"},
    {"https://example.com/a\\b", false, "'\\'"},
    {"https://example.com/<b>", false, "'<'"},
    {"https://example.com/a>b", false, "'>'"},
    {"https://example.com/*", false, "'*'"},
    {"https://example.com/{a", false, "'{'"},
    {"https://example.com/a}", false, "'}'"},
    {"https://[::1]/", false, "'['"},
    {"https://example.com/a]", false, "']'"},
    {"https://en.wikipedia.org/wiki/Quill_(pen)", false, "'('"},
    {"https://example.com/a)", false, "')'"},
    {"https://example.com/~user", false, "'~'"},
    {"https://example.com/wow!", false, "'!'"},
    {"https://example.com/`id`", false, "'`'"},
    {"https://example.com/a b", false, "U+0020"},
    {"mailto:a@example.com?subject=(hi)", false, "'('"},
    // White space and invisible characters beyond ASCII.
    {"https://example.com/\u00a0", false, "U+00A0"},
    {"https://example.com/\u1680", false, "U+1680"},
    {"https://example.com/\u2000", false, "U+2000"},
    {"https://example.com/\u200b", false, "U+200B"},
    {"https://example.com/\u200f", false, "U+200F"},
    {"https://example.com/\u2028", false, "U+2028"},
    {"https://example.com/\u202e", false, "U+202E"},
    {"https://example.com/\u202f", false, "U+202F"},
    {"https://example.com/\u205f", false, "U+205F"},
    {"https://example.com/\u2060", false, "U+2060"},
    {"https://example.com/\u3000", false, "U+3000"},
    {"https://example.com/\ufeff", false, "U+FEFF"},
    {"https://exa\u200bmple.com/", false, "U+200B"},
};

TEST(UrlGuard, AcceptsAndRefusesPerTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "URL: " << c.url);
    UrlCheck r = check_url(c.url);
    EXPECT_EQ(r.accepted, c.accepted) << r.reason;
    if (c.accepted) {
      EXPECT_EQ(r.url, c.expect);
    } else {
      EXPECT_NE(r.reason.find(c.expect), std::string::npos) << "reason: " << r.reason;
      EXPECT_TRUE(r.url.empty());
    }
  }
}

}  // namespace
}  // namespace quillet::desktop
