// The pages of the demo: a page for choosing a kernel (what each one does,
// measured and shown side by side on the same crops of the test picture)
// and the analysis table on its own. Both are self-contained HTML that opens
// from the file system: no server, no script, nothing from elsewhere.
#ifndef WFHOST_DEMO_PAGE_H
#define WFHOST_DEMO_PAGE_H

#include <string>
#include <vector>

#include "analysis.h"
#include "resampling_kernel.h"

namespace wfhost {

// One kernel's results: its measured figures and the pictures it made.
struct DemoResult {
    const ResamplingKernel *kernel = nullptr;
    KernelAnalysis analysis;
    std::string reduced;  // file name of the whole picture reduced
    std::string enlarged; // file name of the centre crop enlarged
};

// What the demo did to its test picture, and the files beside the page.
struct DemoSetup {
    std::string pluginName;
    int pictureSize = 0;   // the square test picture
    int reducedSize = 0;   // its reduced size
    int cropSize = 0;      // the square crop that is enlarged
    int enlargeFactor = 0; // the crop is enlarged this many times
    std::string source;    // file names
    std::string sourceCrop;
    std::string kernelPlot;
    std::string responsePlot;
    std::string stepPlot;
    std::string analysisPage;
};

// One line per kernel on what sets it apart among `results`, drawn from the
// measured figures: the sharpest, the least ringing, the least aliasing and
// their opposites, then the figures behind them.
std::vector<std::string> KernelGuides(const std::vector<DemoResult> &results);

// The analysis table as an HTML table of class "analysis".
std::string AnalysisTableHtml(const std::vector<DemoResult> &results);

// analysis.html: the table alone, with what each column measures.
std::string AnalysisPage(const std::vector<DemoResult> &results, const DemoSetup &setup);

// index.html: the page for choosing a kernel.
std::string DemoPage(const std::vector<DemoResult> &results, const DemoSetup &setup);

} // namespace wfhost

#endif
