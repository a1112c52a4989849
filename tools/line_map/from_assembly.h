// The line map of an assembly that succeeded, for the tools that link the assembler's library
// beside this one (zelk-asm, zelk-run): header only, so that the map's library stays apart from
// the assembler's.
#pragma once

#include <string>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "line_map/line_map.h"

namespace zelk::line_map {

inline LineMap FromAssembly(const assembler::AssemblyResult& result,
                            const assembler::SourceFiles& files) {
  using Via = assembler::SourceMap::RecordPlace::Via;
  LineMap map;
  map.ProgramSize = result.Bytes.size();
  map.ProgramHash = assembler::ProgramHash(result.Bytes.data(), result.Bytes.size());
  map.Files = result.Map.Files;
  for (const assembler::SourceMap::RecordPlace& place : result.Map.Records) {
    Record record;
    record.Where = Place{place.Where.File, place.Where.Line, place.Where.Column};
    record.Text = assembler::StatementText(files.LineOf(place.Where));
    record.From = place.From == Via::Macro     ? Record::Via::Macro
                  : place.From == Via::Include ? Record::Via::Include
                                               : Record::Via::Itself;
    record.Use = Place{place.Use.File, place.Use.Line, place.Use.Column};
    map.Records.push_back(std::move(record));
  }
  return map;
}

}  // namespace zelk::line_map
