// The figures of an analysis as text: the table printed on standard output and the JSON document
// written for scripts. Ink figures in thousandths of full ink, shares in per cent of the pattern's power.
#pragma once

#include <string>

#include "analyze_channel.h"

namespace tessera::cli {

std::string analysisTable(const AnalysisRun &run);
std::string analysisJson(const AnalysisRun &run);

} // namespace tessera::cli
