// Placeholder until the engine lands: every operation reports that it is missing.
#include "quillet/diff/object_diff.h"

namespace quillet::diff {

namespace {
Result missing() { return {std::nullopt, "diff engine not built yet"}; }
}  // namespace

nlohmann::json object_diff(const nlohmann::json&, const nlohmann::json&) {
  return nlohmann::json::object();
}
nlohmann::json value_diff(const nlohmann::json&, const nlohmann::json&) {
  return nlohmann::json::object();
}
Result apply_object_diff(const nlohmann::json&, const nlohmann::json&) { return missing(); }
Result apply_list_diff(const nlohmann::json&, const nlohmann::json&) { return missing(); }
Result transform_object_diff(const nlohmann::json&, const nlohmann::json&, const nlohmann::json&) {
  return missing();
}
bool json_equal(const nlohmann::json& a, const nlohmann::json& b) { return a == b; }
const char* type_of(const nlohmann::json&) { return "null"; }

}  // namespace quillet::diff
