#pragma once

#include <string>
#include <string_view>

namespace quillet::desktop {

struct UrlCheck {
  bool accepted = false;
  std::string reason;  // why it was refused
  std::string url;     // the re-serialised form handed to the browser
};

// Decides whether a URL coming from the page may be handed to the desktop's
// URL handler, which in turn may pass it to programs that interpret
// punctuation.
UrlCheck check_url(std::string_view url);

}  // namespace quillet::desktop
