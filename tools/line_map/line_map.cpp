// A program's line map in JSON, and the words that name a record's place.
#include "line_map/line_map.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace zelk::line_map {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFormat = "zelk-line-map";
constexpr int kVersion = 1;

Json PlaceJson(const Place& place) {
  return Json{{"file", place.File}, {"line", place.Line}, {"column", place.Column}};
}

std::string_view ViaName(Record::Via via) {
  return via == Record::Via::Macro ? "macro" : "include";
}

// A place whose file is one of the map's and whose line and column count from 1 (0: none).
bool ReadPlace(const Json& json, std::size_t files, Place& place) {
  if (!json.is_object()) return false;
  place.File = json.at("file").get<int>();
  place.Line = json.at("line").get<int>();
  place.Column = json.at("column").get<int>();
  return place.File >= 0 && static_cast<std::size_t>(place.File) < files && place.Line >= 0 &&
         place.Column >= 0;
}

// A name or a text of the map as a terminal may be shown it: a control byte becomes '?', so that
// a map cannot send the terminal its sequences.
std::string Shown(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

const Record* RecordOf(const LineMap& map, std::int32_t record) {
  if (record < 0 || static_cast<std::size_t>(record) >= map.Records.size()) return nullptr;
  const Record& entry = map.Records[static_cast<std::size_t>(record)];
  return entry.Where.Line > 0 ? &entry : nullptr;
}

}  // namespace

std::string ToJson(const LineMap& map) {
  // A name or a text that is not UTF-8 is written replaced, not thrown.
  const auto dump = [](const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  Json head;
  head["format"] = kFormat;
  head["version"] = kVersion;
  head["program"] = Json{{"size", map.ProgramSize}, {"fnv1a64", map.ProgramHash}};
  head["files"] = map.Files;
  // The records follow the head's last member one at a time, as the whole tree would write them:
  // a map of a million records as one JSON tree took some 500 MB.
  std::string text = dump(head);
  text.pop_back();  // its closing brace
  text += ",\"records\":[";
  for (std::size_t i = 0; i < map.Records.size(); ++i) {
    const Record& record = map.Records[i];
    Json entry = PlaceJson(record.Where);
    entry["text"] = record.Text;
    if (record.From != Record::Via::Itself) {
      Json use = PlaceJson(record.Use);
      use["via"] = ViaName(record.From);
      entry["use"] = std::move(use);
    }
    if (i != 0) text += ',';
    text += dump(entry);
  }
  text += "]}\n";
  return text;
}

std::optional<LineMap> FromJson(std::string_view text, std::string& reason) {
  try {
    const Json json = Json::parse(text);
    if (!json.is_object() || json.value("format", "") != kFormat) {
      reason = "not a ZELK line map";
      return std::nullopt;
    }
    if (json.at("version").get<int>() != kVersion) {
      reason = "a line map of another version";
      return std::nullopt;
    }
    LineMap map;
    map.ProgramSize = json.at("program").at("size").get<std::uint64_t>();
    map.ProgramHash = json.at("program").at("fnv1a64").get<std::string>();
    map.Files = json.at("files").get<std::vector<std::string>>();
    for (const Json& entry : json.at("records")) {
      Record record;
      if (!ReadPlace(entry, map.Files.size(), record.Where)) {
        reason = "a record's place is not one of the map's files and lines";
        return std::nullopt;
      }
      record.Text = entry.at("text").get<std::string>();
      if (entry.contains("use")) {
        const Json& use = entry.at("use");
        const std::string via = use.at("via").get<std::string>();
        if (!ReadPlace(use, map.Files.size(), record.Use) || (via != "macro" && via != "include")) {
          reason = "a record's use is not one of the map's files and lines";
          return std::nullopt;
        }
        record.From = via == "macro" ? Record::Via::Macro : Record::Via::Include;
      }
      map.Records.push_back(std::move(record));
    }
    return map;
  } catch (const std::exception&) {
    reason = "not a ZELK line map";
    return std::nullopt;
  }
}

std::optional<std::string> PlaceText(const LineMap& map, std::int32_t record) {
  const Record* entry = RecordOf(map, record);
  if (entry == nullptr) return std::nullopt;
  std::string text = Shown(map.Files[static_cast<std::size_t>(entry->Where.File)]) + ":" +
                     std::to_string(entry->Where.Line);
  if (!entry->Text.empty()) text += ": " + Shown(entry->Text);
  return text;
}

std::string ExpansionText(const LineMap& map, std::int32_t record) {
  const Record* entry = RecordOf(map, record);
  if (entry == nullptr || entry->From != Record::Via::Macro) return {};
  return ", expanded from " + Shown(map.Files[static_cast<std::size_t>(entry->Use.File)]) + ":" +
         std::to_string(entry->Use.Line);
}

}  // namespace zelk::line_map
