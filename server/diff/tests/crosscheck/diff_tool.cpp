// Answers a batch of diff requests (a JSON array on stdin) with a JSON array
// on stdout, so that a script can compare this engine with the JavaScript one.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "quillet/diff/object_diff.h"
#include "quillet/diff/text_diff.h"

namespace {

using nlohmann::json;
namespace text = quillet::diff::text;

std::u16string u16(const json& v) { return text::from_utf8(v.get<std::string>()).value(); }

json result(const quillet::diff::Result& r) {
  return r ? json{{"value", *r.value}} : json{{"error", r.error}};
}

json text_result(const text::TextResult& r) {
  return r.text ? json{{"text", text::to_utf8(*r.text)}} : json{{"error", r.error}};
}

json answer(const json& req) {
  const std::string op = req.at("op");
  if (op == "delta") return {{"delta", text::make_delta(u16(req.at("a")), u16(req.at("b")))}};
  if (op == "apply_delta") {
    return text_result(text::apply_delta(u16(req.at("text")), req.at("delta").get<std::string>()));
  }
  if (op == "patch_delta") {
    return text_result(text::patch_delta(u16(req.at("source")), req.at("delta").get<std::string>(),
                                         u16(req.at("target"))));
  }
  if (op == "diff_main") {
    json out = json::array();
    for (const auto& d : text::diff_main(u16(req.at("a")), u16(req.at("b")))) {
      out.push_back({static_cast<int>(d.op), text::to_utf8(d.text)});
    }
    return {{"diffs", out}};
  }
  if (op == "merge") {
    return {{"text", text::to_utf8(text::merge_texts(u16(req.at("base")), u16(req.at("local")), u16(req.at("remote"))))}};
  }
  if (op == "object_diff") return {{"diff", quillet::diff::object_diff(req.at("a"), req.at("b"))}};
  if (op == "apply") return result(quillet::diff::apply_object_diff(req.at("object"), req.at("diff")));
  if (op == "transform") {
    return result(quillet::diff::transform_object_diff(req.at("diff"), req.at("over"), req.at("base")));
  }
  return {{"error", "unknown request"}};
}

}  // namespace

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  json requests = json::parse(input);
  json answers = json::array();
  for (const auto& req : requests) answers.push_back(answer(req));
  std::cout << answers.dump() << '\n';
  return 0;
}
