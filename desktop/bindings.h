#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::desktop {

// A method the page may call. Every argument is a string; the dispatcher
// checks count and types before the method sees them.
struct BoundMethod {
  std::string name;
  size_t arity = 0;
  std::function<void(const std::vector<std::string>&)> call;
};

struct BoundObject {
  std::string package;  // "desktop"
  std::string type;     // "App"
  std::vector<BoundMethod> methods;
};

// The dispatch table behind the page's binding namespace.
class Bindings {
 public:
  // Name of the script message handler the binding script posts to.
  static constexpr std::string_view kMessageHandler = "quillet";

  explicit Bindings(const std::vector<BoundObject>& objects);

  // Script that builds the frozen namespace window.bindings.<package>.<type>.<method>,
  // each method returning the handler's promise.
  std::string script() const;

  // `args` holds nullopt where the page passed something other than a string.
  // Returns an error text for the page, or nullopt when the method ran.
  std::optional<std::string> dispatch(std::string_view method, const std::vector<std::optional<std::string>>& args) const;

 private:
  std::map<std::string, BoundMethod, std::less<>> table_;  // "desktop.App.OpenInBrowser"
};

}  // namespace quillet::desktop
