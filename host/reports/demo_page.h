// The pages of the demo: index.html, a page for choosing a kernel (a guide
// by use, two results compared side by side, flipped in place or
// differenced, every crop of every picture with every kernel, the figures
// for readers first and those for plug-in and host authors after), and
// analysis.html, the figures table on its own. Both open from the file
// system: nothing comes from elsewhere, and the one small script only
// changes which of the pictures beside the page are shown; without it the
// page still shows every kernel at its default on every crop.
#ifndef WFHOST_DEMO_PAGE_H
#define WFHOST_DEMO_PAGE_H

#include <string>
#include <vector>

#include "demo_build.h"

namespace wfhost {

// The files beside the page that are not pictures of results.
struct DemoSetup {
    std::string pluginName;
    std::string kernelPlot;
    std::string responsePlot;
    std::string stepPlot;
    std::string analysisPage;
};

struct DemoContent {
    const DemoKernels &kernels;
    const std::vector<DemoPicture> &pictures;
    const std::vector<GuideEntry> &guide;
    const DemoSetup &setup;
};

// analysis.html: every entry at its default, every figure, with what each
// column measures.
std::string AnalysisPage(const DemoContent &content);

// index.html.
std::string DemoPage(const DemoContent &content);

} // namespace wfhost

#endif
