/*
 * Builds a dispatch table keyed 'package.type.method' from the bound objects, skipping any entry
 * whose names are not plain identifiers. script() lays every table entry out as a frozen
 * window.bindings tree whose functions post {method, args} to the message handler. dispatch()
 * takes such a call back, checks the name, argument count and that each argument is a string, and
 * only then runs the method. A repeated full name keeps the last method given.
 */
#include "bindings.h"

#include <cctype>

namespace quillet::desktop {

namespace {

bool is_identifier(std::string_view s) {
  // Letters, digits and '_' only, never leading with a digit, as the names become JavaScript
  // identifiers.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

}  // namespace

Bindings::Bindings(const std::vector<BoundObject>& objects) {
  for (const auto& object : objects)
    for (const auto& method : object.methods) {
      // The names go into the generated script verbatim.
      if (!is_identifier(object.package) || !is_identifier(object.type) || !is_identifier(method.name)) continue;
      table_[object.package + "." + object.type + "." + method.name] = method;
    }
}

std::string Bindings::script() const {
  // The handler is captured before any page script runs, so later changes to
  // window.webkit cannot redirect calls.
  std::string s =
      "(() => {\n"
      "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
      std::string(kMessageHandler) +
      ";\n"
      "  if (!handler) return;\n"
      "  const post = handler.postMessage.bind(handler);\n"
      "  const bind = (method) => (...args) => post({ method, args });\n"
      "  const root = {};\n";
  for (const auto& [path, method] : table_) {
    // Identifiers hold no '.', so the first two dots split the key exactly:
    // 'desktop.App.OpenInBrowser' gives a=7 and b=11, and type is the three characters 'App'.
    size_t a = path.find('.'), b = path.find('.', a + 1);
    std::string package = path.substr(0, a), type = path.substr(a + 1, b - a - 1);
    s += "  const " + package + "_" + type + "_" + method.name + " = bind('" + path + "');\n";
    s += "  root." + package + " = root." + package + " || {};\n";
    s += "  root." + package + "." + type + " = root." + package + "." + type + " || {};\n";
    s += "  root." + package + "." + type + "." + method.name + " = " + package + "_" + type + "_" + method.name + ";\n";
  }
  // freeze recurses into every nested object, so neither packages nor types can be replaced. The
  // property is neither writable nor configurable, so window.bindings cannot be swapped either.
  s +=
      "  const freeze = (o) => { for (const v of Object.values(o)) if (typeof v === 'object') freeze(v); return Object.freeze(o); };\n"
      "  Object.defineProperty(window, 'bindings', { value: freeze(root), writable: false, configurable: false, enumerable: false });\n"
      "})();\n";
  return s;
}

std::optional<std::string> Bindings::dispatch(std::string_view method,
                                              const std::vector<std::optional<std::string>>& args) const {
  auto it = table_.find(method);
  if (it == table_.end()) return "unknown method " + std::string(method);
  const BoundMethod& m = it->second;
  if (args.size() != m.arity)
    return it->first + " takes " + std::to_string(m.arity) + " argument(s), got " + std::to_string(args.size());
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i]) return "argument " + std::to_string(i + 1) + " of " + it->first + " must be a string";
    values.push_back(*args[i]);
  }
  // A call that passes the checks always reports success; whatever the method does is not reported
  // back.
  m.call(values);
  return std::nullopt;
}

}  // namespace quillet::desktop
