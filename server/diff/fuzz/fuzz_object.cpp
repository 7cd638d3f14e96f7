// Object-diff application and rebase on arbitrary JSON. Input: a JSON array
// [object, diff, other diff] (any members may be missing or of any kind).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "quillet/diff/object_diff.h"

using nlohmann::json;
namespace diff = quillet::diff;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json input = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) return 0;
  json none = json::object();
  const json& object = input.is_array() && input.size() > 0 ? input[0] : input;
  const json& first = input.is_array() && input.size() > 1 ? input[1] : none;
  const json& second = input.is_array() && input.size() > 2 ? input[2] : none;

  auto check = [](const diff::Result& r) {
    if (!r && r.error.empty()) abort();
    if (r && !r.error.empty()) abort();
  };
  check(diff::apply_object_diff(object, first));
  check(diff::apply_list_diff(object, first));
  check(diff::transform_object_diff(first, second, object));

  // A computed diff always applies and reproduces its target.
  if (object.is_object() && first.is_object()) {
    json d = diff::object_diff(object, first);
    auto r = diff::apply_object_diff(object, d);
    if (!r) {
      // Only refusal allowed: input nested beyond the value limit.
      if (r.error.find("deeply") == std::string::npos) abort();
    } else if (!diff::json_equal(*r.value, first)) {
      abort();
    }
  }
  return 0;
}
