/*
 * Maps the four SoftwareType values to wire names, display names and main file names through
 * parallel arrays indexed by the enum's number. It also reads the type from JSON, either as a bare
 * wire name or as an object with one wire-name key and a null value.
 */
#include "tools/software_type.hpp"

namespace lumivane {

namespace {
// Index i of each array belongs to enum value i, because software_type_from_name casts the loop
// index straight back to SoftwareType.
constexpr const char* kNames[] = {"blender", "sketchup", "rhino", "revit"};
constexpr const char* kDisplay[] = {"Blender", "SketchUp", "Rhino", "Revit"};

std::string unknown_variant(const std::string& name) {
  return "unknown variant `" + name + "`, expected one of `blender`, `sketchup`, `rhino`, `revit`";
}
}  // namespace

const char* software_type_name(SoftwareType t) { return kNames[static_cast<int>(t)]; }
const char* software_display_name(SoftwareType t) { return kDisplay[static_cast<int>(t)]; }
const char* software_tool_file(SoftwareType t) { return t == SoftwareType::SketchUp ? "tool.rb" : "tool.py"; }

std::optional<SoftwareType> software_type_from_name(std::string_view name) {
  for (int i = 0; i < 4; ++i) {
    if (name == kNames[i]) return static_cast<SoftwareType>(i);
  }
  return std::nullopt;
}

Result<SoftwareType> JsonRead<SoftwareType>::read(const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (auto t = software_type_from_name(s)) return *t;
    return Err(unknown_variant(s));
  }
  if (v.is_object()) {
    // {"rhino": null} gives Rhino. {} or an object with two keys fails on this length check before
    // any key is looked at.
    if (v.size() != 1) return Err("invalid length " + std::to_string(v.size()) + ", expected map with a single key");
    auto it = v.begin();
    auto t = software_type_from_name(it.key());
    if (!t) return Err(unknown_variant(it.key()));
    // {"rhino": 1} names a known variant but is refused, since a unit variant carries no value.
    if (!it.value().is_null()) return Err(invalid_type(it.value(), "unit variant"));
    return *t;
  }
  return Err(invalid_type(v, "string or map"));
}

}  // namespace lumivane
