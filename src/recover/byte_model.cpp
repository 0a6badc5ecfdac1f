// The byte models that score a window of restored bytes against uniform
// noise: an adaptive Dirichlet mixture started from a prior that favours
// zeros, text and small numbers, and a flat one that learns any histogram.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "recover/search.h"

namespace mirelok::recover {
namespace {

// How often each byte value starts a file or fills it, as a model of "real
// data": zeros, text, small numbers, 0xFF. It only shapes where the adaptive
// model below starts from; the scores stay fair to any data.
double BytePrior(int b) {
  if (b == 0x00) return 0.20;
  if (b == 0x20) return 0.08;
  if (b == 0x0D || b == 0x0A) return 0.02;
  if (b == 0x09) return 0.005;
  if (b < 0x20) return 0.06 / 28;
  if (b >= 'a' && b <= 'z') return 0.20 / 26;
  if (b >= 'A' && b <= 'Z') return 0.12 / 26;
  if (b >= '0' && b <= '9') return 0.06 / 10;
  if (b < 0x7F) return 0.06 / 32;
  if (b == 0xFF) return 0.07;
  return 0.105 / 128;  // 0x7F..0xFE
}

// The adaptive model of a window is a Dirichlet mixture of byte histograms
// with its weights from BytePrior and this total: it learns the window's
// own histogram as it goes, which is what any skewed data shows.
constexpr double PriorWeight = 8.0;

// Counts up to this are looked up rather than computed: every window of the
// search is at most this long.
constexpr std::uint32_t TableCounts = 4096;

// lgamma without the global sign that std::lgamma writes, so that threads
// may call it together.
double LogGamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

struct Model {
  std::array<double, 256> alpha{};
  std::array<std::int16_t, 256> fixedBits{};  // log2(256 * prior), in 1/16 bit
  // lgamma(c + alpha) - lgamma(alpha) for the few distinct alphas.
  std::array<std::uint8_t, 256> kind{};
  std::vector<std::vector<double>> gain;
  std::vector<double> total;  // lgamma(n + PriorWeight) - lgamma(PriorWeight)
  Model() {
    std::vector<double> kinds;
    for (int b = 0; b < 256; ++b) {
      alpha[b] = PriorWeight * BytePrior(b);
      fixedBits[b] = static_cast<std::int16_t>(std::lround(16 * std::log2(256 * BytePrior(b))));
      auto at = std::find(kinds.begin(), kinds.end(), alpha[b]);
      if (at == kinds.end()) at = kinds.insert(kinds.end(), alpha[b]);
      kind[b] = static_cast<std::uint8_t>(at - kinds.begin());
    }
    for (double a : kinds) {
      std::vector<double> row(TableCounts + 1);
      for (std::uint32_t c = 0; c <= TableCounts; ++c) row[c] = LogGamma(c + a) - LogGamma(a);
      gain.push_back(std::move(row));
    }
    for (std::uint32_t n = 0; n <= TableCounts; ++n) {
      total.push_back(LogGamma(n + PriorWeight) - LogGamma(PriorWeight));
    }
  }
  double Gain(int b, std::uint32_t count) const {
    if (count <= TableCounts) return gain[kind[b]][count];
    return LogGamma(count + alpha[b]) - LogGamma(alpha[b]);
  }
  double Total(std::size_t n) const {
    if (n <= TableCounts) return total[n];
    return LogGamma(static_cast<double>(n) + PriorWeight) - LogGamma(PriorWeight);
  }
};

const Model& TheModel() {
  static const Model model;
  return model;
}

// A Dirichlet model with the same small weight on every byte value: it
// learns any histogram, however its values lie, for what it costs to learn.
struct FlatModel {
  static constexpr double Alpha = 0.25;
  std::vector<double> gain, total;
  FlatModel() {
    for (std::uint32_t c = 0; c <= TableCounts; ++c) {
      gain.push_back(LogGamma(c + Alpha) - LogGamma(Alpha));
      total.push_back(LogGamma(c + 256 * Alpha) - LogGamma(256 * Alpha));
    }
  }
  double Gain(std::uint32_t count) const {
    if (count <= TableCounts) return gain[count];
    return LogGamma(count + Alpha) - LogGamma(Alpha);
  }
  double Total(std::size_t n) const {
    if (n <= TableCounts) return total[n];
    return LogGamma(static_cast<double>(n) + 256 * Alpha) - LogGamma(256 * Alpha);
  }
  // The bits of the values counted, against noise.
  double Evidence(const std::uint32_t* counts, std::size_t n) const {
    double logP = -Total(n);
    for (int b = 0; b < 256; ++b) {
      if (counts[b] != 0) logP += Gain(counts[b]);
    }
    return 8.0 * static_cast<double>(n) + logP / std::log(2.0);
  }
};

const FlatModel& TheFlatModel() {
  static const FlatModel model;
  return model;
}

}  // namespace

// log2((1 + 2^e) / 2): a window is the model's or noise, half and half.
double MixedEvidence(double evidence) {
  if (evidence > 40) return evidence - 1;
  return std::log2(1 + std::exp2(evidence)) - 1;
}

double WindowEvidence(const std::uint8_t* data, std::size_t n) {
  if (n == 0) return 0;
  const Model& model = TheModel();
  // Four readings of the window, each a model of its own, mixed with equal
  // weights (so the mixture is still a likelihood ratio against noise): the
  // bytes with the prior above, the bytes with a flat one, and the
  // differences of bytes one and two apart (smooth sound and pictures,
  // 16-bit numbers), the first one or two bytes as they are. Under noise
  // those differences are noise too.
  std::uint32_t counts[256] = {}, flat[3][256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[data[i]];
  double logP = -model.Total(n);
  for (int b = 0; b < 256; ++b) {
    if (counts[b] != 0) logP += model.Gain(b, counts[b]);
  }
  const double prior = 8.0 * static_cast<double>(n) + logP / std::log(2.0);
  if (n < 3) return prior;
  for (std::size_t i = 1; i < n; ++i) ++flat[1][static_cast<std::uint8_t>(data[i] - data[i - 1])];
  for (std::size_t i = 2; i < n; ++i) ++flat[2][static_cast<std::uint8_t>(data[i] - data[i - 2])];
  const FlatModel& f = TheFlatModel();
  const double e[4] = {prior, f.Evidence(counts, n), f.Evidence(flat[1], n - 1),
                       f.Evidence(flat[2], n - 2)};
  const double top = *std::max_element(e, e + 4);
  double sum = 0;
  for (double x : e) sum += std::exp2(x - top);
  return top + std::log2(sum / 4);
}

double CryptedEvidence(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset,
                       const Key& key) {
  std::vector<std::uint8_t> plain(n);
  KeyBytes(key, offset, plain.data(), n);
  for (std::size_t i = 0; i < n; ++i) plain[i] ^= bytes[i];
  return MixedEvidence(WindowEvidence(plain.data(), n)) - MixedEvidence(WindowEvidence(bytes, n));
}

// Noise (a crypted start) reaches e bits with probability at most 2^-e. The
// first 64 bytes of text, zeros, spaces and programs crypted with every
// password and one key disk in seven reached at most 24 bits: the bars are
// far above that. A crypt stops at a 512-byte sector at the least (a crash)
// or half a block (a full disk), so a torn file starts with 64 bytes of
// noise like any other crypted file.
bool LooksPlain(const Sample& sample) {
  constexpr double StartBits = 48, PrefixBits = 128, WholeBits = 256;
  std::uint8_t start[1024];
  std::size_t have = 0;
  double whole = 0;
  for (const Sample::Window& w : sample.windows) {
    if (w.offset == have && have < sizeof start) {
      const std::size_t n = std::min(sizeof start - have, w.bytes.size());
      std::copy_n(w.bytes.begin(), n, start + have);
      have += n;
    }
    whole += MixedEvidence(WindowEvidence(w.bytes.data(), w.bytes.size()));
  }
  return have >= 64 && WindowEvidence(start, 64) >= StartBits &&
         WindowEvidence(start, have) >= PrefixBits && whole >= WholeBits;
}

}  // namespace mirelok::recover
