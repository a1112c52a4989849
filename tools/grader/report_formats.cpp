// The four report formats.
#include "grader/report_formats.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "grader/match_output.h"

namespace zelk::grader {
namespace {

using Json = nlohmann::ordered_json;

// A program's output may hold any bytes: what is not UTF-8 is written replaced, never thrown.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json OrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string Score(const ProgramResult& program) {
  return std::to_string(program.Score) + "/" + std::to_string(program.MaxScore);
}

// What a case that did not pass says: its outcome and what was wrong.
std::string Verdict(const CaseResult& c) {
  return std::string(CaseOutcomeName(c.Outcome)) + (c.Detail.empty() ? "" : ": " + c.Detail);
}

}  // namespace

std::size_t TableWidth(const std::vector<std::string>& programs) {
  // The names are the submitters' files and the suite's: nothing in them reaches the terminal
  // as a control.
  std::size_t width = 0;
  for (const std::string& program : programs) width = std::max(width, Shown(program).size());
  return width;
}

std::string TableHead(const Suite& suite) { return Shown(suite.Title) + "\n"; }

std::string TableRows(const ProgramResult& p, std::size_t width) {
  const std::string name = Shown(p.Program);
  std::string rows = name + std::string(width - std::min(width, name.size()) + 2, ' ') + Score(p) +
                     (p.Passed() ? "  passed\n" : "  failed\n");
  for (const CaseResult& c : p.Cases) {
    if (c.Outcome == CaseOutcome::Passed) continue;
    rows += "  " + Shown(c.Name) + " (" + std::to_string(c.Points) + "/" +
            std::to_string(c.MaxPoints) + "): " + Shown(Verdict(c)) + "\n";
  }
  return rows;
}

std::string FormatTable(const Suite& suite, const std::vector<ProgramResult>& programs) {
  std::vector<std::string> names;
  for (const ProgramResult& p : programs) names.push_back(p.Program);
  const std::size_t width = TableWidth(names);
  std::string table = TableHead(suite);
  for (const ProgramResult& p : programs) table += TableRows(p, width);
  return table;
}

namespace {

// {"suite": TITLE, "programs": [...]}: the object's text as the JSON library writes it, cut
// around the programs.
class JsonReportWriter : public ReportWriter {
 public:
  std::string Start(const Suite& suite, std::size_t) override {
    first_ = true;
    return "{\"suite\":" + Dump(Json(suite.Title)) + ",\"programs\":[";
  }
  std::string Add(const ProgramResult& p) override {
    Json program;
    program["program"] = p.Program;
    program["score"] = p.Score;
    program["max_score"] = p.MaxScore;
    program["diagnostics"] = p.Diagnostics;
    program["cases"] = Json::array();
    for (const CaseResult& c : p.Cases) {
      Json one;
      one["name"] = c.Name;
      one["outcome"] = CaseOutcomeName(c.Outcome);
      one["passed"] = c.Outcome == CaseOutcome::Passed;
      one["points"] = c.Points;
      one["max_points"] = c.MaxPoints;
      one["steps"] = c.Steps;
      one["exit"] = c.Exit ? Json(*c.Exit) : Json(nullptr);
      one["output"] = c.Output;
      one["failure"] = OrNull(c.Failure);
      program["cases"].push_back(std::move(one));
    }
    std::string text = first_ ? "" : ",";
    first_ = false;
    return text + Dump(program);
  }
  std::string Finish() override { return "]}\n"; }

 private:
  bool first_ = true;
};

std::string Attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + XmlText(value) + "\"";
}

class JunitReportWriter : public ReportWriter {
 public:
  std::string Start(const Suite& suite, std::size_t) override {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
           Attribute("name", suite.Title) + ">\n";
  }
  std::string Add(const ProgramResult& p) override {
    const auto failures = std::count_if(p.Cases.begin(), p.Cases.end(), [](const CaseResult& c) {
      return c.Outcome != CaseOutcome::Passed;
    });
    std::string xml = "  <testsuite" + Attribute("name", p.Program) +
                      Attribute("tests", std::to_string(p.Cases.size())) +
                      Attribute("failures", std::to_string(failures)) + Attribute("errors", "0") +
                      ">\n";
    for (const CaseResult& c : p.Cases) {
      xml += "    <testcase" + Attribute("name", c.Name) + Attribute("classname", p.Program);
      if (c.Outcome == CaseOutcome::Passed) {
        xml += "/>\n";
        continue;
      }
      xml += ">\n      <failure" + Attribute("type", CaseOutcomeName(c.Outcome)) +
             Attribute("message", Verdict(c)) + ">" + XmlText(c.Output) + "</failure>\n" +
             "    </testcase>\n";
    }
    return xml + "  </testsuite>\n";
  }
  std::string Finish() override { return "</testsuites>\n"; }
};

// {"tests": [...], "score": TOTAL}: the total is known once the last program is in.
class GradescopeReportWriter : public ReportWriter {
 public:
  std::string Start(const Suite&, std::size_t programs) override {
    several_ = programs > 1;
    any_ = false;
    total_ = 0;
    return "{\"tests\":[";
  }
  std::string Add(const ProgramResult& p) override {
    std::string text;
    total_ += p.Score;
    for (const CaseResult& c : p.Cases) {
      Json test;
      test["name"] = several_ ? p.Program + ": " + c.Name : c.Name;
      test["score"] = c.Points;
      test["max_score"] = c.MaxPoints;
      test["output"] = Verdict(c);
      if (any_) text += ",";
      any_ = true;
      text += Dump(test);
    }
    return text;
  }
  std::string Finish() override { return "],\"score\":" + std::to_string(total_) + "}\n"; }

 private:
  bool several_ = false;
  bool any_ = false;
  std::int64_t total_ = 0;
};

std::string Whole(ReportWriter& writer, const Suite& suite,
                  const std::vector<ProgramResult>& programs) {
  std::string text = writer.Start(suite, programs.size());
  for (const ProgramResult& p : programs) text += writer.Add(p);
  return text + writer.Finish();
}

}  // namespace

std::unique_ptr<ReportWriter> JsonWriter() { return std::make_unique<JsonReportWriter>(); }
std::unique_ptr<ReportWriter> JunitWriter() { return std::make_unique<JunitReportWriter>(); }
std::unique_ptr<ReportWriter> GradescopeWriter() {
  return std::make_unique<GradescopeReportWriter>();
}

std::string JsonReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  return Whole(*JsonWriter(), suite, programs);
}

std::string JunitReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  return Whole(*JunitWriter(), suite, programs);
}

std::string GradescopeReport(const std::vector<ProgramResult>& programs) {
  const Suite none;
  return Whole(*GradescopeWriter(), none, programs);
}

std::string XmlText(std::string_view text) {
  std::string xml;
  while (!text.empty()) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    std::size_t taken = 1;
    switch (c) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      case '"':
        xml += "&quot;";
        break;
      case '\'':
        xml += "&apos;";
        break;
      // Kept as they are in attributes too, not normalised to spaces.
      case '\t':
        xml += "&#9;";
        break;
      case '\n':
        xml += "&#10;";
        break;
      case '\r':
        xml += "&#13;";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          xml += c;
          break;
        }
        // XML 1.0 has no C0 controls besides the three above, nor U+FFFE and U+FFFF.
        taken = AppendCharacterOrHex(xml, text, [](char32_t code) {
          return code >= 0x80 && code != 0xFFFE && code != 0xFFFF;
        });
    }
    text.remove_prefix(taken);
  }
  return xml;
}

}  // namespace zelk::grader
