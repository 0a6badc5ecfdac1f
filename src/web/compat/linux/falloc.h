// The browser build's C library has fallocate() but not this Linux header.
// The flag is only used on XFS, which the browser's virtual drive never is;
// fallocate() there fails and the file layer rewrites blocks in place.
#pragma once

#ifndef FALLOC_FL_UNSHARE_RANGE
#define FALLOC_FL_UNSHARE_RANGE 0x40
#endif
