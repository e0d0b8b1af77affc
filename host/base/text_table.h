// Tables printed for people: columns lined up on a terminal, whatever the
// display width of the text in them (Japanese labels take two columns per
// character).
#ifndef WFHOST_TEXT_TABLE_H
#define WFHOST_TEXT_TABLE_H

#include <string>
#include <vector>

namespace wfhost {

enum class Align { Left, Right };

// One line per row, cells separated by at least two spaces, every column as
// wide as its widest cell. `align` gives each column's alignment (columns
// past its end are left-aligned); the last column carries no padding.
std::string AlignColumns(const std::vector<std::vector<std::string>> &rows,
                         const std::vector<Align> &align = {});

} // namespace wfhost

#endif
