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
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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

std::string FormatTable(const Suite& suite, const std::vector<ProgramResult>& programs) {
  std::size_t width = 0;
  for (const ProgramResult& p : programs) width = std::max(width, p.Program.size());
  std::string table = suite.Title + "\n";
  for (const ProgramResult& p : programs) {
    table += p.Program + std::string(width - p.Program.size() + 2, ' ') + Score(p) +
             (p.Passed() ? "  passed\n" : "  failed\n");
    for (const CaseResult& c : p.Cases) {
      if (c.Outcome == CaseOutcome::Passed) continue;
      table += "  " + c.Name + " (" + std::to_string(c.Points) + "/" + std::to_string(c.MaxPoints) +
               "): " + Verdict(c) + "\n";
    }
  }
  return table;
}

std::string JsonReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  Json report;
  report["suite"] = suite.Title;
  report["programs"] = Json::array();
  for (const ProgramResult& p : programs) {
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
    report["programs"].push_back(std::move(program));
  }
  return Dump(report);
}

std::string JunitReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  const auto attribute = [](std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + XmlText(value) + "\"";
  };
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
                    attribute("name", suite.Title) + ">\n";
  for (const ProgramResult& p : programs) {
    const auto failures = std::count_if(p.Cases.begin(), p.Cases.end(), [](const CaseResult& c) {
      return c.Outcome != CaseOutcome::Passed;
    });
    xml += "  <testsuite" + attribute("name", p.Program) +
           attribute("tests", std::to_string(p.Cases.size())) +
           attribute("failures", std::to_string(failures)) + attribute("errors", "0") + ">\n";
    for (const CaseResult& c : p.Cases) {
      xml += "    <testcase" + attribute("name", c.Name) + attribute("classname", p.Program);
      if (c.Outcome == CaseOutcome::Passed) {
        xml += "/>\n";
        continue;
      }
      xml += ">\n      <failure" + attribute("type", CaseOutcomeName(c.Outcome)) +
             attribute("message", Verdict(c)) + ">" + XmlText(c.Output) + "</failure>\n" +
             "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
  }
  return xml + "</testsuites>\n";
}

std::string GradescopeReport(const std::vector<ProgramResult>& programs) {
  Json report;
  std::int64_t total = 0;
  report["tests"] = Json::array();
  for (const ProgramResult& p : programs) {
    total += p.Score;
    for (const CaseResult& c : p.Cases) {
      Json test;
      test["name"] = programs.size() > 1 ? p.Program + ": " + c.Name : c.Name;
      test["score"] = c.Points;
      test["max_score"] = c.MaxPoints;
      test["output"] = Verdict(c);
      report["tests"].push_back(std::move(test));
    }
  }
  report["score"] = total;
  return Dump(report);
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
