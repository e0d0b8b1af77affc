#include "demo_page.h"

#include <algorithm>
#include <cmath>

#include "number_format.h"
#include "svg_plot.h"
#include "text_encoding.h"

namespace wfhost {
namespace {

std::string Pixels(double value) {
    return FormatShort(value, 6) + "px";
}

std::string Times(int a, int b) {
    return std::to_string(a) + "&times;" + std::to_string(b);
}

// Two significant digits of a share, as a percentage: "7.3%", "0.30%".
std::string Percent(double share) {
    return share == 0.0 ? "0%" : FormatSignificant(100.0 * share, 2) + "%";
}

// JSON that may stand inside a script element: no "</" can end it early.
std::string ScriptJson(const std::string &utf8) {
    std::string quoted = JsonQuote(utf8);
    std::string safe;
    for (const char c : quoted) {
        safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    }
    return safe;
}

std::string Attribute(const std::string &value) {
    return "\"" + HtmlEscape(value) + "\"";
}

const DemoVariant &Variant(const DemoContent &c, std::size_t v) {
    return c.kernels.variants[v];
}

std::string Caption(const DemoContent &c, std::size_t v) {
    return VariantCaption(Variant(c, v), c.kernels);
}

// The colour of each entry in the plots, the tables and the guide.
std::vector<std::string> EntryColours(const DemoContent &c) {
    return PlotColours(c.kernels.entries.size());
}

std::string Swatch(const std::string &colour) {
    return "<span class=\"swatch\" style=\"background:" + colour + "\"></span>";
}

// ---------------------------------------------------------------- figures

struct ReaderColumn {
    const char *group;
    const char *heading;
    const char *meaning;
    std::string (*cell)(const KernelAnalysis &);
};

const ReaderColumn kReaderColumns[] = {
    {"Sharpness", "rise",
     "how far an edge takes to rise from 10% to 90%, in pixels: smaller is sharper",
     [](const KernelAnalysis &a) { return FormatSignificant(a.rise10To90, 3) + "&nbsp;px"; }},
    {"Sharpness", "&minus;6&nbsp;dB",
     "the frequency, in cycles per pixel, that is passed at half strength: 0.5, Nyquist, keeps "
     "all the detail a pixel grid holds; less blurs; more lets aliasing through",
     [](const KernelAnalysis &a) {
         return a.halfAmplitudeFrequency ? FormatSignificant(*a.halfAmplitudeFrequency, 3)
                                         : std::string("&gt;8");
     }},
    {"Ringing", "overshoot",
     "how far an edge overshoots, as a share of its height: a halo beside every edge",
     [](const KernelAnalysis &a) { return Percent(a.overshoot); }},
    {"Ringing", "second ring", "how far it swings back after the overshoot: a second, fainter halo",
     [](const KernelAnalysis &a) { return Percent(a.secondRing); }},
    {"Aliasing", "leakage",
     "the share of the response above Nyquist: jagged edges and false patterns",
     [](const KernelAnalysis &a) { return Percent(a.stopbandLeakage); }},
};

std::string ReaderHead(const char *first) {
    std::string html = "<thead><tr><th rowspan=\"2\">" + std::string(first) + "</th>";
    const char *group = "";
    for (const ReaderColumn &column : kReaderColumns) {
        if (std::string(group) != column.group) {
            group = column.group;
            int span = 0;
            for (const ReaderColumn &other : kReaderColumns) {
                span += std::string(other.group) == group ? 1 : 0;
            }
            html +=
                "<th colspan=\"" + std::to_string(span) + "\" class=\"group\">" + group + "</th>";
        }
    }
    html += "</tr><tr>";
    for (const ReaderColumn &column : kReaderColumns) {
        html += "<th><abbr title=\"" + std::string(column.meaning) + "\">" + column.heading +
                "</abbr></th>";
    }
    return html + "</tr></thead>\n";
}

std::string ReaderCells(const KernelAnalysis &a) {
    std::string html;
    for (const ReaderColumn &column : kReaderColumns) {
        html += "<td>" + column.cell(a) + "</td>";
    }
    return html;
}

std::string ReaderTable(const DemoContent &c) {
    std::string html = "<div class=\"scroll\"><table class=\"figures\" id=\"reader-figures\">\n" +
                       ReaderHead("kernel, at its default") + "<tbody>\n";
    const std::vector<std::string> colours = EntryColours(c);
    for (std::size_t e = 0; e < c.kernels.entries.size(); ++e) {
        const std::size_t v = c.kernels.entries[e].defaultVariant;
        html += "<tr><th scope=\"row\">" + Swatch(colours[e]) + Caption(c, v) + "</th>" +
                ReaderCells(Variant(c, v).analysis) + "</tr>\n";
    }
    return html + "</tbody></table></div>\n";
}

std::string EveryValueTables(const DemoContent &c) {
    std::string html;
    for (const DemoEntry &entry : c.kernels.entries) {
        if (!entry.label || entry.variants.size() < 2) {
            continue;
        }
        const DemoVariant &low = Variant(c, entry.variants.front());
        const DemoVariant &high = Variant(c, entry.variants.back());
        html += "<details><summary><b>" + HtmlEscape(entry.name) + "</b> at every " +
                HtmlEscape(ParamCaption(*entry.label)) + " from " +
                std::to_string(low.kernel->param()) + " to " +
                std::to_string(high.kernel->param()) +
                "</summary>\n<div class=\"scroll\"><table class=\"figures\">\n" +
                ReaderHead(HtmlEscape(ParamCaption(*entry.label)).c_str()) + "<tbody>\n";
        for (const std::size_t v : entry.variants) {
            const DemoVariant &variant = Variant(c, v);
            html += std::string("<tr") + (variant.isDefault ? " class=\"default\"" : "") +
                    "><th scope=\"row\">" + std::to_string(variant.kernel->param()) +
                    (variant.isDefault ? " (default)" : "") + (variant.rendered ? "" : "*") +
                    "</th>" + ReaderCells(variant.analysis) + "</tr>\n";
        }
        html += "</tbody></table></div></details>\n";
    }
    return html.empty() ? html
                        : "<h3>Every parameter value</h3>\n<p>Values marked * are measured but "
                          "not among the pictures (the range is sampled there).</p>\n" +
                              html;
}

// Figures only a host needs that does not normalise its taps, or that
// tells interpolating kernels apart; the undershoot only where it differs
// from the overshoot (never, for an even kernel).
std::string AuthorTable(const DemoContent &c) {
    bool lopsided = false;
    for (const DemoEntry &entry : c.kernels.entries) {
        const KernelAnalysis &a = Variant(c, entry.defaultVariant).analysis;
        lopsided = lopsided || std::fabs(a.undershoot - a.overshoot) > 1e-9;
    }
    std::string html =
        "<div class=\"scroll\"><table class=\"figures\" id=\"author-figures\">\n"
        "<thead><tr><th>kernel, at its default</th>"
        "<th><abbr title=\"integral of k(x) dx\">area</abbr></th>"
        "<th><abbr title=\"k(0) = 1 and k(n) = 0 at the other integers\">"
        "interpolates</abbr></th>"
        "<th><abbr title=\"how much a flat picture ripples when the taps are not "
        "normalised\">ripple</abbr></th>"
        "<th><abbr title=\"where |H| falls to 1/&radic;2\">&minus;3&nbsp;dB</abbr></th>"
        "<th><abbr title=\"the response at the Nyquist frequency\">H(0.5)</abbr></th>";
    if (lopsided) {
        html += "<th>undershoot</th>";
    }
    html += "</tr></thead>\n<tbody>\n";
    for (const DemoEntry &entry : c.kernels.entries) {
        const KernelAnalysis &a = Variant(c, entry.defaultVariant).analysis;
        html += "<tr><th scope=\"row\">" + Caption(c, entry.defaultVariant) + "</th><td>" +
                FormatSignificant(a.area, 4) + "</td><td>" + (a.interpolating ? "yes" : "no") +
                "</td><td>" + Percent(a.flatFieldRipple) + "</td><td>" +
                (a.halfPowerFrequency ? FormatSignificant(*a.halfPowerFrequency, 4) : "&gt;8") +
                "</td><td>" + FormatSignificant(a.responseAtNyquist, 4) + "</td>";
        if (lopsided) {
            html += "<td>" + Percent(a.undershoot) + "</td>";
        }
        html += "</tr>\n";
    }
    html += "</tbody></table></div>\n";
    if (!lopsided) {
        html += "<p>The undershoot before an edge equals the overshoot after it for every kernel "
                "here (each is even), so the reader's table shows the second ring instead.</p>\n";
    }
    return html;
}

// --------------------------------------------------------------- pictures

// A region of one picture file shown `zoom` times its size: the whole file
// when it is the region already.
std::string Shown(const std::string &file, int width, int height, double zoom, bool pixelated,
                  const std::string &alt, bool lazy) {
    return "<img src=" + Attribute(file) + " alt=" + Attribute(alt) + " width=\"" +
           std::to_string(static_cast<int>(std::lround(width * zoom))) + "\" height=\"" +
           std::to_string(static_cast<int>(std::lround(height * zoom))) + "\"" +
           (pixelated ? "" : " class=\"smooth\"") + (lazy ? " loading=\"lazy\"" : "") + ">";
}

// A figure as wide as its picture (narrower only when the window is), the
// caption wrapping under it.
std::string Figure(int width, const std::string &image, const std::string &caption) {
    return "<figure style=\"width:" + std::to_string(width) + "px\">" + image + "<figcaption>" +
           caption + "</figcaption></figure>\n";
}

std::string CompareLink(const DemoContent &c, std::size_t picture, const DemoCrop &crop,
                        bool enlarged, const std::string &a, const std::string &b,
                        const std::string &text) {
    (void)c;
    const std::string view = crop.id + (enlarged ? "-enlarged" : "-reduced");
    const std::string state = "{\"picture\":" + std::to_string(picture) +
                              ",\"view\":" + ScriptJson(view) + ",\"a\":" + ScriptJson(a) +
                              ",\"b\":" + ScriptJson(b) + "}";
    return "<a href=\"#p" + std::to_string(picture) + "-" + crop.id +
           "\" data-compare=" + Attribute(state) + ">" + text + "</a>";
}

// The variants each crop strip shows: every entry at its default, then the
// guide's picks and foils at other values.
std::vector<std::size_t> StripVariants(const DemoContent &c) {
    std::vector<std::size_t> shown;
    for (const DemoEntry &entry : c.kernels.entries) {
        shown.push_back(entry.defaultVariant);
    }
    for (const GuideEntry &g : c.guide) {
        for (const std::optional<std::size_t> v : {std::optional<std::size_t>(g.pick), g.foil}) {
            if (v && std::find(shown.begin(), shown.end(), *v) == shown.end()) {
                shown.push_back(*v);
            }
        }
    }
    return shown;
}

std::string Strip(const DemoContent &c, std::size_t p, const DemoCrop &crop, bool enlarged) {
    const DemoPicture &picture = c.pictures[p];
    // Crops of the reduced picture are drawn about 190 pixels wide, each pixel a
    // block; enlargements as they come.
    const int zoom = enlarged ? 1 : std::clamp(192 / crop.reduced.width, 3, 8);
    const int side = enlarged ? crop.enlarged.width * kDemoEnlargement : crop.reduced.width;
    const int height = enlarged ? side : crop.reduced.height;
    std::string html =
        "<div class=\"strip\">\n" +
        Figure(side * zoom,
               enlarged
                   ? Shown(SourceSquareFile(picture, crop), side, side, zoom, true,
                           "source, nearest neighbour", true)
                   : Shown(SourceFile(picture, crop), side, height, zoom, false, "source", true),
               std::string("<b>source</b>") + (enlarged ? " (nearest neighbour)" : ""));
    for (const std::size_t v : StripVariants(c)) {
        const std::string file = enlarged ? EnlargedFile(picture, crop, Variant(c, v))
                                          : ReducedFile(picture, crop, Variant(c, v));
        html += Figure(side * zoom,
                       Shown(file, side, height, zoom, true,
                             VariantLabel(Variant(c, v)) + ", " + crop.title, true),
                       Caption(c, v) + " " +
                           CompareLink(c, p, crop, enlarged, VariantLabel(Variant(c, v)), "source",
                                       "<span class=\"js-only\">compare</span>"));
    }
    return html + "</div>\n";
}

std::string PictureSection(const DemoContent &c, std::size_t p, std::size_t wholeVariant) {
    const DemoPicture &picture = c.pictures[p];
    std::string html = "<section class=\"picture\" id=\"p" + std::to_string(p) + "\">\n<h3>" +
                       HtmlEscape(picture.title) + "</h3>\n<p>" +
                       Times(picture.source.width, picture.source.height) + " pixels, reduced to " +
                       Times(picture.reducedWidth, picture.reducedHeight) +
                       "; crops of the reduced picture are drawn larger, each pixel a block; "
                       "squares of the source enlarged " +
                       std::to_string(kDemoEnlargement) +
                       "&times; by each kernel are shown as "
                       "they come. Outlined below: where the crops are.</p>\n";
    // A small picture is drawn a whole number of times larger, pixel for
    // pixel; a large one smaller, smoothly.
    const double room = 560.0;
    const double fit = picture.reducedWidth * 2 <= room
                           ? std::min(4.0, std::floor(room / picture.reducedWidth))
                           : std::min(1.0, room / picture.reducedWidth);
    html += "<figure class=\"whole\"><div class=\"marked\" style=\"width:" +
            Pixels(picture.reducedWidth * fit) + "\">" +
            Shown(WholeFile(picture, Variant(c, wholeVariant)), picture.reducedWidth,
                  picture.reducedHeight, fit, fit >= 1.0, picture.title + ", reduced", true);
    for (const DemoCrop &crop : picture.crops) {
        const auto share = [](int a, int b) { return FormatShort(100.0 * a / b, 5) + "%"; };
        html += "<a class=\"mark\" href=\"#p" + std::to_string(p) + "-" + crop.id +
                "\" style=\"left:" + share(crop.reduced.x, picture.reducedWidth) +
                ";top:" + share(crop.reduced.y, picture.reducedHeight) +
                ";width:" + share(crop.reduced.width, picture.reducedWidth) +
                ";height:" + share(crop.reduced.height, picture.reducedHeight) + "\"><span>" +
                HtmlEscape(crop.title) + "</span></a>";
    }
    html += "</div><figcaption>The whole picture reduced with " + Caption(c, wholeVariant) +
            ", the choice for downscaling photos" + "</figcaption></figure>\n";
    for (const DemoCrop &crop : picture.crops) {
        html += "<section class=\"crop\" id=\"p" + std::to_string(p) + "-" + crop.id + "\">\n<h4>" +
                HtmlEscape(crop.title) + "</h4>\n<p>" + crop.note + "</p>\n<h5>Reduced</h5>\n" +
                Strip(c, p, crop, false) + "<h5>Enlarged " + std::to_string(kDemoEnlargement) +
                "&times;</h5>\n" + Strip(c, p, crop, true) + "</section>\n";
    }
    return html + "</section>\n";
}

// ------------------------------------------------------------------ guide

std::string GuideSection(const DemoContent &c) {
    std::string html =
        "<h2 id=\"guide\">Which kernel for what</h2>\n<p>Each use has a rule over the figures "
        "below (or, for nearest neighbour, over the results on the pictures); the rule picks "
        "among every kernel at every parameter value. <span class=\"js-only\">&ldquo;See "
        "it&rdquo; sets the comparison below to the crop that shows the difference.</span></p>\n"
        "<div class=\"scroll\"><table class=\"guide\">\n<thead><tr><th>For</th><th>Choose</th>"
        "<th>Why</th><th>See it</th></tr></thead>\n<tbody>\n";
    for (const GuideEntry &g : c.guide) {
        const DemoPicture &picture = c.pictures[g.picture];
        const DemoCrop &crop = picture.crops[g.crop];
        const std::string b = g.foil ? VariantLabel(Variant(c, *g.foil)) : "source";
        const std::string against =
            g.foil ? "against " + Caption(c, *g.foil) : std::string("against the source");
        html +=
            "<tr><th scope=\"row\">" + HtmlEscape(g.use) + "</th><td class=\"pick\">" +
            Caption(c, g.pick) + "</td><td>" + g.rule + "<br><span class=\"evidence\">" +
            g.evidence + ".</span></td><td>" +
            CompareLink(c, g.picture, crop, g.enlarged, VariantLabel(Variant(c, g.pick)), b,
                        HtmlEscape(crop.title) + (g.enlarged ? ", enlarged" : ", reduced") +
                            (c.pictures.size() > 1 ? " (" + HtmlEscape(picture.title) + ")" : "")) +
            "<br><span class=\"evidence\">" + against + "</span></td></tr>\n";
    }
    return html + "</tbody></table></div>\n";
}

// ---------------------------------------------------------------- compare

std::string CompareSection(const DemoContent &c) {
    const GuideEntry &g = c.guide.front();
    const DemoPicture &picture = c.pictures[g.picture];
    const DemoCrop &crop = picture.crops[g.crop];
    const int side = g.enlarged ? crop.enlarged.width * kDemoEnlargement : crop.reduced.width;
    const double zoom = g.enlarged ? 2 : 4;
    const DemoVariant &a = Variant(c, g.pick);
    const std::string fileA =
        g.enlarged ? EnlargedFile(picture, crop, a) : ReducedFile(picture, crop, a);
    const std::string fileB =
        g.foil ? (g.enlarged ? EnlargedFile(picture, crop, Variant(c, *g.foil))
                             : ReducedFile(picture, crop, Variant(c, *g.foil)))
               : (g.enlarged ? SourceSquareFile(picture, crop) : SourceFile(picture, crop));
    const std::string captionB = g.foil ? Caption(c, *g.foil) : std::string("<b>source</b>");
    const std::string view = HtmlEscape(crop.title) + (g.enlarged ? ", enlarged" : ", reduced");
    return "<h2 id=\"compare\">Compare two</h2>\n"
           "<p class=\"js-only\">Choose a picture and a view, a kernel and its parameter for A "
           "and for the reference B. <b>Side by side</b> shows both; <b>flip</b> shows one in "
           "place and the button (or the F key) swaps them, so that the eye catches what "
           "changes; <b>difference</b> shows |A&nbsp;&minus;&nbsp;B|, made brighter, black "
           "where they agree. Every pixel is drawn as a block, never smoothed.</p>\n"
           "<noscript><p>With scripts on, this compares any two kernels at any parameter "
           "value. Without them it shows the first recommendation below against its foil; "
           "every crop further down shows every kernel at its default.</p></noscript>\n"
           "<div class=\"controls js-only\" id=\"controls\">\n"
           "<label>Picture <select id=\"c-picture\"></select></label>\n"
           "<label>View <select id=\"c-view\"></select></label>\n"
           "<fieldset><legend>A</legend><select id=\"c-a-kernel\" aria-label=\"kernel A\">"
           "</select> <input type=\"range\" id=\"c-a-param\" aria-label=\"parameter of A\"> "
           "<output id=\"c-a-value\"></output></fieldset>\n"
           "<fieldset><legend>B, the reference</legend><select id=\"c-b-kernel\" "
           "aria-label=\"kernel B\"></select> <input type=\"range\" id=\"c-b-param\" "
           "aria-label=\"parameter of B\"> <output id=\"c-b-value\"></output></fieldset>\n"
           "<fieldset><legend>Show</legend>"
           "<label><input type=\"radio\" name=\"c-mode\" value=\"side\" checked> side by side"
           "</label> <label><input type=\"radio\" name=\"c-mode\" value=\"flip\"> flip</label> "
           "<label><input type=\"radio\" name=\"c-mode\" value=\"diff\"> difference</label> "
           "<button type=\"button\" id=\"c-flip\">Flip A/B</button></fieldset>\n"
           "<label>Zoom <select id=\"c-zoom\"><option value=\"0\">fit</option><option>1</option>"
           "<option>2</option><option>3</option><option>4</option><option>6</option>"
           "<option>8</option></select></label>\n"
           "<label>Difference &times; <select id=\"c-gain\"><option>1</option>"
           "<option selected>4</option><option>16</option></select></label>\n"
           "</div>\n<p class=\"viewing\" id=\"c-viewing\">" +
           view + " &ndash; " + HtmlEscape(picture.title) +
           "</p>\n<div class=\"stage side\" id=\"c-stage\">\n"
           "<figure id=\"c-fig-a\"><div class=\"frame\">" +
           Shown(fileA, side, side, zoom, true, "A", false) +
           "</div><figcaption id=\"c-cap-a\">A: " + Caption(c, g.pick) +
           "</figcaption></figure>\n<figure id=\"c-fig-b\"><div class=\"frame\">" +
           Shown(fileB, side, side, zoom, g.foil || g.enlarged, "B", false) +
           "</div><figcaption id=\"c-cap-b\">B: " + captionB +
           "</figcaption></figure>\n<figure id=\"c-fig-d\" class=\"js-only\"><div "
           "class=\"frame diff\" id=\"c-diff\"><img id=\"c-diff-b\" alt=\"B\"><img "
           "id=\"c-diff-a\" alt=\"A\"></div><figcaption id=\"c-cap-d\"></figcaption>"
           "</figure>\n</div>\n";
}

// JSON for the script: the entries and the values shown, the pictures and
// their views, the first comparison.
std::string PageData(const DemoContent &c) {
    std::string json = "{\"entries\":[";
    for (std::size_t e = 0; e < c.kernels.entries.size(); ++e) {
        const DemoEntry &entry = c.kernels.entries[e];
        json += std::string(e == 0 ? "" : ",") + "{\"name\":" + ScriptJson(entry.name) +
                ",\"param\":" + (entry.label ? ScriptJson(ParamCaption(*entry.label)) : "null") +
                ",\"variants\":[";
        bool first = true;
        for (const std::size_t v : entry.variants) {
            const DemoVariant &variant = Variant(c, v);
            if (!variant.rendered) {
                continue;
            }
            json +=
                std::string(first ? "" : ",") + "{\"label\":" + ScriptJson(VariantLabel(variant)) +
                ",\"value\":" + std::to_string(variant.kernel->param()) +
                ",\"stem\":" + ScriptJson(variant.stem) +
                ",\"default\":" + (variant.isDefault ? "true" : "false") +
                ",\"caption\":" + ScriptJson(VariantCaption(variant, c.kernels)) + ",\"figures\":" +
                ScriptJson("rise " + FormatSignificant(variant.analysis.rise10To90, 3) +
                           " px, overshoot " + Percent(variant.analysis.overshoot) + ", leakage " +
                           Percent(variant.analysis.stopbandLeakage)) +
                "}";
            first = false;
        }
        json += "]}";
    }
    json += "],\"pictures\":[";
    for (std::size_t p = 0; p < c.pictures.size(); ++p) {
        const DemoPicture &picture = c.pictures[p];
        json += std::string(p == 0 ? "" : ",") + "{\"title\":" + ScriptJson(picture.title) +
                ",\"folder\":" + ScriptJson(picture.folder) + ",\"views\":[";
        for (const DemoCrop &crop : picture.crops) {
            const int side = crop.enlarged.width * kDemoEnlargement;
            json += "{\"id\":" + ScriptJson(crop.id + "-reduced") +
                    ",\"crop\":" + ScriptJson(crop.id) +
                    ",\"kind\":\"reduced\",\"title\":" + ScriptJson(crop.title + ", reduced") +
                    ",\"w\":" + std::to_string(crop.reduced.width) +
                    ",\"h\":" + std::to_string(crop.reduced.height) +
                    ",\"source\":" + ScriptJson(SourceFile(picture, crop)) + "},";
            json += "{\"id\":" + ScriptJson(crop.id + "-enlarged") +
                    ",\"crop\":" + ScriptJson(crop.id) + ",\"kind\":\"enlarged\",\"title\":" +
                    ScriptJson(crop.title + ", enlarged " + std::to_string(kDemoEnlargement) +
                               "\u00d7") +
                    ",\"w\":" + std::to_string(side) + ",\"h\":" + std::to_string(side) +
                    ",\"source\":" + ScriptJson(SourceSquareFile(picture, crop)) + "},";
        }
        json.pop_back(); // the last comma
        json +=
            "],\"whole\":" + ScriptJson(WholeFile(picture, Variant(c, c.guide.front().pick))) + "}";
    }
    const GuideEntry &g = c.guide.front();
    const DemoCrop &crop = c.pictures[g.picture].crops[g.crop];
    json += "],\"start\":{\"picture\":" + std::to_string(g.picture) +
            ",\"view\":" + ScriptJson(crop.id + (g.enlarged ? "-enlarged" : "-reduced")) +
            ",\"a\":" + ScriptJson(VariantLabel(Variant(c, g.pick))) +
            ",\"b\":" + ScriptJson(g.foil ? VariantLabel(Variant(c, *g.foil)) : "source") + "}}";
    return json;
}

constexpr const char *kScript = R"(<script>
(() => {
  const data = JSON.parse(document.getElementById('demo-data').textContent);
  const root = document.documentElement;
  root.classList.remove('nojs');
  root.classList.add('js');
  const $ = id => document.getElementById(id);
  const state = Object.assign({mode: 'side', zoom: 0, gain: 4, shown: 'a'}, data.start);
  const find = label => {
    for (const [e, entry] of data.entries.entries()) {
      const i = entry.variants.findIndex(v => v.label === label);
      if (i >= 0) return {e, i, entry, variant: entry.variants[i]};
    }
    return null;
  };
  const picture = () => data.pictures[state.picture];
  const view = () => picture().views.find(v => v.id === state.view) || picture().views[0];
  const file = label => {
    const v = view();
    if (label === 'source') return v.source;
    return picture().folder + '/' + v.crop + '-' + v.kind + '-' + find(label).variant.stem +
        '.png';
  };
  const caption = label => {
    if (label === 'source') return view().kind === 'enlarged' ?
        '<b>source</b>, nearest neighbour' : '<b>source</b>';
    const f = find(label);
    return f.variant.caption + ' <span class="evidence">' + f.variant.figures + '</span>';
  };
  const options = (select, items) => {
    select.replaceChildren(...items.map(([value, text]) => new Option(text, value)));
  };
  options($('c-picture'), data.pictures.map((p, i) => [i, p.title]));
  const kernelItems = data.entries.map((e, i) => [i, e.name + (e.param ? ' \u2013 ' + e.param : '')]);
  options($('c-a-kernel'), kernelItems);
  options($('c-b-kernel'), [...kernelItems, ['source', 'source']]);
  const zoomFor = v => {
    if (state.zoom > 0) return state.zoom;
    const room = $('c-stage').clientWidth || 320;
    const across = state.mode === 'side' ? 2 : 1;
    const fit = Math.floor((room - 24 * across) / (across * v.w));
    return Math.max(1, Math.min(8, fit));
  };
  const setImage = (img, label, size, smooth) => {
    const src = file(label);
    if (img.getAttribute('src') !== src) img.src = src;
    img.width = size.w;
    img.height = size.h;
    img.classList.toggle('smooth', smooth);
  };
  const sideControls = (which) => {
    const label = state[which];
    const f = find(label);
    const range = $('c-' + which + '-param');
    const out = $('c-' + which + '-value');
    $('c-' + which + '-kernel').value = f ? f.e : 'source';
    const steps = f && f.entry.variants.length > 1;
    range.hidden = !steps;
    out.hidden = !(f && f.entry.param);
    if (f) {
      range.min = 0;
      range.max = f.entry.variants.length - 1;
      range.value = f.i;
      out.textContent = f.entry.param ? f.entry.param + ' ' + f.variant.value : '';
    }
    return label;
  };
  const render = () => {
    const p = picture();
    options($('c-view'), p.views.map(v => [v.id, v.title]));
    $('c-picture').value = state.picture;
    if (!p.views.some(v => v.id === state.view)) state.view = p.views[0].id;
    $('c-view').value = state.view;
    const v = view();
    const a = sideControls('a');
    const b = sideControls('b');
    const zoom = zoomFor(v);
    $('c-zoom').value = state.zoom;
    $('c-gain').value = state.gain;
    const size = {w: v.w * zoom, h: v.h * zoom};
    const smooth = label => label === 'source' && v.kind === 'reduced';
    const stage = $('c-stage');
    stage.className = 'stage ' + state.mode;
    document.querySelector('input[name=c-mode][value=' + state.mode + ']').checked = true;
    const first = state.mode === 'flip' && state.shown === 'b' ? b : a;
    setImage($('c-fig-a').querySelector('img'), first, size, smooth(first));
    $('c-cap-a').innerHTML = (first === a ? 'A: ' : 'B: ') + caption(first);
    setImage($('c-fig-b').querySelector('img'), b, size, smooth(b));
    $('c-cap-b').innerHTML = 'B: ' + caption(b);
    setImage($('c-diff-a'), a, size, smooth(a));
    setImage($('c-diff-b'), b, size, smooth(b));
    $('c-diff').style.width = size.w + 'px';
    $('c-diff').style.height = size.h + 'px';
    $('c-diff').style.filter = 'brightness(' + state.gain + ')';
    $('c-cap-d').innerHTML = '|A \u2212 B| \u00d7 ' + state.gain + ', black where they agree';
    $('c-flip').hidden = state.mode !== 'flip';
    $('c-viewing').textContent = v.title[0].toUpperCase() + v.title.slice(1) + ' \u2013 ' + p.title +
        (zoom > 1 ? ', ' + zoom + '\u00d7' : '');
    if (state.touched) {
      history.replaceState(null, '', '#compare?' + new URLSearchParams({
        picture: state.picture, view: state.view, a: state.a, b: state.b, mode: state.mode}));
    }
  };
  // What the reader sets is kept in the address, to come back to or share.
  document.addEventListener('input', () => { state.touched = true; }, true);
  document.addEventListener('click', () => { state.touched = true; }, true);
  const pick = (which, e) => {
    state[which] = e === 'source' ? 'source' :
        data.entries[e].variants.find(v => v.default).label;
    render();
  };
  $('c-picture').onchange = ev => { state.picture = +ev.target.value; render(); };
  $('c-view').onchange = ev => { state.view = ev.target.value; render(); };
  for (const which of ['a', 'b']) {
    $('c-' + which + '-kernel').onchange = ev => pick(which, ev.target.value);
    $('c-' + which + '-param').oninput = ev => {
      const f = find(state[which]);
      state[which] = f.entry.variants[+ev.target.value].label;
      render();
    };
  }
  for (const radio of document.querySelectorAll('input[name=c-mode]')) {
    radio.onchange = ev => { state.mode = ev.target.value; state.shown = 'a'; render(); };
  }
  const flip = () => { state.shown = state.shown === 'a' ? 'b' : 'a'; render(); };
  $('c-flip').onclick = flip;
  document.addEventListener('keydown', ev => {
    if ((ev.key === 'f' || ev.key === 'F') && state.mode === 'flip' &&
        !(ev.target instanceof HTMLInputElement && ev.target.type !== 'range')) flip();
  });
  $('c-zoom').onchange = ev => { state.zoom = +ev.target.value; render(); };
  $('c-gain').onchange = ev => { state.gain = +ev.target.value; render(); };
  for (const link of document.querySelectorAll('a[data-compare]')) {
    link.addEventListener('click', ev => {
      ev.preventDefault();
      Object.assign(state, JSON.parse(link.dataset.compare), {shown: 'a'});
      render();
      $('compare').scrollIntoView();
    });
  }
  const asked = new URLSearchParams(location.hash.replace(/^#compare\??/, ''));
  if (location.hash.startsWith('#compare') && asked.has('view')) {
    state.picture = Math.min(+asked.get('picture') || 0, data.pictures.length - 1);
    for (const key of ['view', 'mode']) if (asked.get(key)) state[key] = asked.get(key);
    for (const key of ['a', 'b']) {
      const label = asked.get(key);
      if (label === 'source' || find(label)) state[key] = label;
    }
  }
  window.addEventListener('resize', () => { if (state.zoom === 0) render(); });
  render();
})();
</script>
)";

constexpr const char *kStyle = R"(<style>
* { box-sizing: border-box; }
body { font-family: system-ui, sans-serif; margin: 0 auto; padding: 1rem 1.25rem 3rem;
  max-width: 84rem; color: #222; line-height: 1.45; }
h1 { margin: .3rem 0; font-size: 1.9rem; line-height: 1.2; }
h2 { margin-top: 2.2rem; border-bottom: 1px solid #ddd; }
h3 { margin: 1.6rem 0 .3rem; }
h4 { margin: 1.2rem 0 .2rem; }
h5 { margin: .6rem 0 .3rem; font-size: .9rem; color: #555; }
p { max-width: 50rem; }
nav { display: flex; flex-wrap: wrap; gap: .3rem 1.2rem; }
.nojs .js-only, .js noscript { display: none; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: 4px 10px; border-bottom: 1px solid #ddd; vertical-align: top; }
table.figures td { text-align: right; white-space: nowrap; }
table.figures th { text-align: left; white-space: nowrap; }
table.figures th.group { text-align: center; border-bottom: 2px solid #bbb; }
table.figures tr.default { background: #f3f6fa; }
table.guide { width: 100%; }
table.guide th, table.guide td { text-align: left; }
table.guide td.pick { white-space: nowrap; }
abbr { text-decoration: none; border-bottom: 1px dotted #888; cursor: help; }
.evidence { color: #555; font-size: .9rem; }
details { margin: .4rem 0; }
summary { cursor: pointer; }
.controls { display: flex; flex-wrap: wrap; gap: .5rem 1.2rem; align-items: center;
  padding: .6rem .8rem; background: #f5f7f9; border: 1px solid #dde3e8; border-radius: 6px; }
.controls fieldset { border: 1px solid #cfd6dc; border-radius: 4px; padding: .2rem .6rem;
  margin: 0; display: flex; flex-wrap: wrap; gap: .3rem .6rem; align-items: center; }
.controls legend { font-size: .8rem; color: #555; padding: 0 .2rem; }
.controls select { max-width: 16rem; }
.controls input[type=range] { width: 9rem; }
.viewing { font-weight: 600; margin: .6rem 0 .3rem; }
.stage { display: flex; flex-wrap: wrap; gap: 1rem; }
.stage figure { margin: 0; width: min-content; max-width: 100%; }
.stage.flip #c-fig-b, .stage.flip #c-fig-d, .stage.side #c-fig-d,
.stage.diff #c-fig-a, .stage.diff #c-fig-b { display: none; }
.frame { width: max-content; max-width: 100%; overflow: auto; line-height: 0;
  outline: 1px solid #ccc; }
.frame img, .strip img, .marked img { display: block; }
img { image-rendering: pixelated; max-width: none; }
img.smooth { image-rendering: auto; }
.diff { position: relative; isolation: isolate; background: #000; }
.diff img { position: absolute; left: 0; top: 0; }
.diff img + img { mix-blend-mode: difference; }
.strip { display: flex; flex-wrap: wrap; gap: .8rem 1rem; }
.strip figure { margin: 0; width: min-content; max-width: 100%; }
.strip img { max-width: 100%; height: auto; }
figcaption { font-size: .85rem; margin-top: .25rem; }
.whole { margin: .5rem 0 1rem; }
.marked { position: relative; max-width: 100%; }
.marked img { width: 100%; height: auto; }
.mark { position: absolute; outline: 2px solid #e3116c; box-shadow: 0 0 0 3px #fff8; }
.mark span { position: absolute; left: 0; top: 0; background: #e3116ccc; color: #fff;
  font-size: .75rem; padding: 0 .3rem; white-space: nowrap; }
.plots img { display: block; width: 100%; max-width: 64rem; height: auto;
  border: 1px solid #ddd; margin: .5rem 0 1rem; }
.swatch { display: inline-block; width: .8em; height: .8em; margin-right: .4em;
  vertical-align: -.05em; border-radius: 2px; }
dl.columns dt { font-weight: bold; }
@media (max-width: 40rem) {
  body { padding: .6rem .7rem 2rem; }
  h1 { font-size: 1.5rem; }
  table.guide, table.guide tbody, table.guide tr, table.guide th, table.guide td {
    display: block; width: auto; }
  table.guide thead { display: none; }
  table.guide tr { border-bottom: 2px solid #ccc; padding: .4rem 0; }
  table.guide th, table.guide td { border: 0; padding: .1rem 0; }
  table.guide td.pick { white-space: normal; }
  .strip figure { width: calc(50% - .5rem) !important; }
}
</style>
)";

std::string Head(const std::string &title) {
    return "<!DOCTYPE html>\n<html lang=\"en\" class=\"nojs\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           HtmlEscape(title) + "</title>\n" + kStyle + "</head>\n<body>\n";
}

std::string Introduction(const DemoContent &c) {
    std::size_t shown = 0;
    for (const DemoVariant &v : c.kernels.variants) {
        shown += v.rendered ? 1 : 0;
    }
    std::string pictures;
    for (std::size_t p = 0; p < c.pictures.size(); ++p) {
        pictures += (p == 0                       ? ""
                     : p + 1 == c.pictures.size() ? " and "
                                                  : ", ") +
                    ("<a href=\"#p" + std::to_string(p) + "\">" +
                     (c.pictures[p].builtIn ? std::string("the test picture")
                                            : HtmlEscape(c.pictures[p].title)) +
                     "</a>");
    }
    return "<h1>Which kernel, with which parameter?</h1>\n<p>The " +
           std::to_string(c.kernels.entries.size()) + " kernels of <b>" +
           HtmlEscape(c.setup.pluginName) + "</b>, measured at every parameter value (" +
           std::to_string(c.kernels.variants.size()) + " in all), and " + std::to_string(shown) +
           " of them shown reducing and enlarging " + pictures +
           ". Start with the guide; compare any two results below it.</p>\n"
           "<nav><a href=\"#guide\">Which kernel for what</a><a href=\"#compare\">Compare two</a>"
           "<a href=\"#pictures\">The pictures</a><a href=\"#figures\">Figures</a>"
           "<a href=\"#plots\">Plots</a><a href=\"#authors\">For plug-in and host authors</a>"
           "</nav>\n";
}

std::string FiguresSection(const DemoContent &c) {
    return "<h2 id=\"figures\">Figures</h2>\n<p>Measured from each kernel alone (as "
           "<code>wfhost analyse</code> does): how sharp an edge stays, how much it rings, how "
           "much aliasing gets through. Hover over a heading for what it measures.</p>\n" +
           ReaderTable(c) + EveryValueTables(c) +
           "<h3 id=\"plots\">Plots</h3>\n<div class=\"plots\">\n<p>The frequency response: how "
           "much of each frequency passes. Ideal is flat up to Nyquist (0.5) and nothing "
           "above it; what passes above it is aliasing, what falls below it is blur.</p>\n"
           "<a href=" +
           Attribute(c.setup.responsePlot) + "><img src=" + Attribute(c.setup.responsePlot) +
           " alt=\"frequency responses in dB\" loading=\"lazy\" width=\"1000\" "
           "height=\"600\"></a>\n<p>The step response: an edge as each kernel draws it. The "
           "rise is its steepness, the overshoot and the second ring its halos.</p>\n<a href=" +
           Attribute(c.setup.stepPlot) + "><img src=" + Attribute(c.setup.stepPlot) +
           " alt=\"step responses\" loading=\"lazy\" width=\"1000\" height=\"600\"></a>\n"
           "</div>\n";
}

std::string AuthorsSection(const DemoContent &c) {
    return "<h2 id=\"authors\">For plug-in and host authors</h2>\n<p>Figures that matter to "
           "a host that does not normalise its taps, or that tells interpolating kernels "
           "apart. The full table is <a href=" +
           Attribute(c.setup.analysisPage) + ">on a page of its own</a>.</p>\n" + AuthorTable(c) +
           "<div class=\"plots\"><a href=" + Attribute(c.setup.kernelPlot) +
           "><img src=" + Attribute(c.setup.kernelPlot) +
           " alt=\"the kernels\" loading=\"lazy\" width=\"1000\" height=\"600\"></a></div>\n";
}

} // namespace

std::string AnalysisPage(const DemoContent &c) {
    std::string html = Head("Kernel figures of " + c.setup.pluginName) + "<h1>Kernel figures of " +
                       HtmlEscape(c.setup.pluginName) +
                       "</h1>\n<p>Every catalogue entry at its default parameter, measured from "
                       "its evaluate operation alone (the same figures as <code>wfhost "
                       "analyse</code>). H(f) is the frequency response, in cycles per sample, "
                       "normalised by the area; the step response is the integral of the kernel "
                       "up to x over the area.</p>\n<div class=\"scroll\"><table "
                       "class=\"figures analysis\">\n<thead><tr><th>kernel</th>";
    for (const FigureColumn &column : kFigureColumns) {
        html += "<th><abbr title=" + Attribute(std::string(column.name) + ": " + column.meaning) +
                ">" + HtmlEscape(column.heading) + "</abbr></th>";
    }
    html += "<th>second ring</th></tr></thead>\n<tbody>\n";
    const std::vector<std::string> colours = EntryColours(c);
    for (std::size_t e = 0; e < c.kernels.entries.size(); ++e) {
        const std::size_t v = c.kernels.entries[e].defaultVariant;
        html += "<tr><th>" + Swatch(colours[e]) + Caption(c, v) + "</th>";
        for (const std::string &cell : FigureCells(Variant(c, v).analysis)) {
            html += "<td>" + HtmlEscape(cell) + "</td>";
        }
        html += "<td>" + FormatSignificant(Variant(c, v).analysis.secondRing, 4) + "</td></tr>\n";
    }
    html += "</tbody></table></div>\n<dl class=\"columns\">\n";
    for (const FigureColumn &column : kFigureColumns) {
        html += "<dt>" + HtmlEscape(column.heading) + " (" + HtmlEscape(column.name) +
                ")</dt><dd>" + HtmlEscape(column.meaning) + "</dd>\n";
    }
    return html +
           "<dt>second ring</dt><dd>how far the step response dips below 1 after its highest "
           "peak: the ring that follows the overshoot</dd>\n</dl>\n</body>\n</html>\n";
}

std::string DemoPage(const DemoContent &c) {
    // The whole pictures are drawn with the guide's choice for downscaling
    // photos.
    const std::size_t downscaling = c.guide.front().pick;
    std::string html = Head("Which kernel? " + c.setup.pluginName) + Introduction(c) +
                       GuideSection(c) + CompareSection(c) + "<h2 id=\"pictures\">The pictures" +
                       "</h2>\n";
    for (std::size_t p = 0; p < c.pictures.size(); ++p) {
        html += PictureSection(c, p, downscaling);
    }
    return html + FiguresSection(c) + AuthorsSection(c) +
           "<script type=\"application/json\" id=\"demo-data\">" + PageData(c) + "</script>\n" +
           kScript + "</body>\n</html>\n";
}

} // namespace wfhost
