// The cipher: the key stream generator, the in-place block transformer and
// the three key operations (password, key-disk creation, key file).
#pragma once

#include <cstdint>

#include "text/strings.h"

namespace mirelok {

inline constexpr int MaxPasswordLength = 30;

// Key stream generator over State.Seed. NextRandom is its one step; the
// program's key blocks take eight steps at once in FillKeyBlock, which must
// give exactly what 8,192 calls of NextRandom(65535) give.
void SeedFromClock();
std::uint16_t NextRandom(std::uint16_t range);
std::uint16_t PasswordSeed(const ShortString& text);
void FillKeyBlock(std::uint8_t* block);

// A key source gives the key block for a data block of n bytes, or null when
// the key cannot be had (the block must then not be written).
using KeySource = const std::uint8_t* (*)(std::uint16_t n);

void OpenSourceFile();
void OpenTargetFile();
// Crypts SourceFile into TargetFile block by block; false when a read, a
// write or the key source failed, after which nothing more was written.
bool CryptInPlace(KeySource source);
void CloseCryptFiles();
// Ends a crypt that failed, once its files are closed: "ERROR CRYPTING FILE",
// with the host told how far the file was crypted.
[[noreturn]] void FinishCryptFailure();

[[noreturn]] void CryptWithPassword();
void EnterPassword();
[[noreturn]] void CreateKeyDisk();
[[noreturn]] void CryptWithKeyFile();
const std::uint8_t* ReadKeyFileBlock(std::uint16_t n);
bool WipeKeyFile();

}  // namespace mirelok
