// What the recovery tool calls that the browser build's C library does not
// declare; recover_web.cpp has it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags);

#ifdef __cplusplus
}
#endif
