// The lines that --version prints after the program's name and version, as
// the GNU coding standards ask: the copyright, the licence, no warranty.
#pragma once

namespace mirelok {

inline constexpr char CopyrightNotice[] =
    "Copyright (C) 2026 The MIRELOK1 authors\n"
    "License MIT: <https://opensource.org/license/mit>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace mirelok
