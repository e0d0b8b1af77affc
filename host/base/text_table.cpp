/*
 * Lays out rows of cells in two passes, the first finding each column's greatest display width and
 * the second padding to it.
 */
#include "text_table.h"

#include <algorithm>

#include "text_encoding.h"

namespace wfhost {

std::string AlignColumns(const std::vector<std::vector<std::string>> &rows,
                         const std::vector<Align> &align) {
    std::vector<std::size_t> widths;
    for (const auto &row : rows) {
        // Rows may differ in length; the list of widths grows to the longest and never shrinks.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    }
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            const std::string &cell = row[column];
            // Cannot go below zero, as the width is the maximum over these same cells.
            const std::string padding(widths[column] - DisplayWidth(cell), ' ');
            const bool right = column < align.size() && align[column] == Align::Right;
            // Judged per row, so a short row ends without trailing spaces.
            const bool last = column + 1 == row.size();
            line += right ? padding + cell : cell + (last ? "" : padding);
            if (!last) {
                line += "  ";
            }
        }
        text += line + "\n";
    }
    return text;
}

} // namespace wfhost
