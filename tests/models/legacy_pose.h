#pragma once
// An independent legacy pose evaluator for the writer tests, in double precision and with
// its own quaternion and matrix code: the legacy client poses bone b at time t as
//   W_b = T(-pivot) x S(scale) x R(rotation) x T(translation) x T(pivot) x W_parent
// (row vectors, parent first, W of a root's parent = identity), with every track sampled
// at t from its keys (linear, quaternions normalised after the blend). The keys come either
// from a BakeResult or from the bytes of a written legacy model.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/byte_reader.h"

namespace qvt::test_pose {

using D4 = std::array<std::array<double, 4>, 4>;
using DQ = std::array<double, 4>;  // x, y, z, w
using D3 = std::array<double, 3>;

inline D4 Identity() {
  D4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1.0;
  return m;
}

inline D4 Mul(const D4& a, const D4& b) {
  D4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
    }
  }
  return r;
}

inline D4 Translate(const D3& v) {
  D4 m = Identity();
  for (int c = 0; c < 3; ++c) m[3][c] = v[c];
  return m;
}

inline D4 Scale(const D3& s) {
  D4 m = Identity();
  for (int c = 0; c < 3; ++c) m[c][c] = s[c];
  return m;
}

// Hamilton product a x b.
inline DQ QMul(const DQ& a, const DQ& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
          a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
          a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

inline DQ QNorm(const DQ& q) {
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return l == 0.0 ? q : DQ{q[0] / l, q[1] / l, q[2] / l, q[3] / l};
}

// The rotation as a row-vector matrix: row i is the basis vector e_i turned by q (q e q*).
inline D4 Rotate(const DQ& raw) {
  const DQ q = QNorm(raw);
  const DQ conj = {-q[0], -q[1], -q[2], q[3]};
  D4 m = Identity();
  for (int i = 0; i < 3; ++i) {
    DQ e{0, 0, 0, 0};
    e[i] = 1.0;
    const DQ r = QMul(QMul(q, e), conj);
    for (int c = 0; c < 3; ++c) m[i][c] = r[c];
  }
  return m;
}

struct Keys {
  std::vector<int32_t> times;
  std::vector<D3> translations, scales;
  std::vector<DQ> rotations;
};

struct Sampled {
  D3 translation{0, 0, 0};
  DQ rotation{0, 0, 0, 1};
  D3 scale{1, 1, 1};
};

template <typename T>
T Lerp(const T& a, const T& b, double w) {
  T r{};
  for (size_t c = 0; c < r.size(); ++c) r[c] = a[c] + w * (b[c] - a[c]);
  return r;
}

// Linear between the two keys around t, held past the ends; rotations blended on the
// shorter arc and normalised. Keys absent: the identity pose.
inline Sampled Sample(const Keys& k, int32_t t) {
  Sampled s;
  if (k.times.empty()) return s;
  size_t hi = 0;
  while (hi < k.times.size() && k.times[hi] <= t) ++hi;
  if (hi == 0 || hi == k.times.size()) {
    const size_t i = hi == 0 ? 0 : k.times.size() - 1;
    return {k.translations[i], QNorm(k.rotations[i]), k.scales[i]};
  }
  const size_t lo = hi - 1;
  const double w = k.times[hi] == k.times[lo]
                       ? 0.0
                       : double(t - k.times[lo]) / double(k.times[hi] - k.times[lo]);
  DQ b = k.rotations[hi];
  const DQ& a = k.rotations[lo];
  if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] < 0) {
    for (double& c : b) c = -c;
  }
  return {Lerp(k.translations[lo], k.translations[hi], w), QNorm(Lerp(a, b, w)),
          Lerp(k.scales[lo], k.scales[hi], w)};
}

struct Skeleton {
  std::vector<int> parents;  // negative: root
  std::vector<D3> pivots;
  std::vector<Keys> keys;  // one list per bone (one sequence)
};

// Every bone's W at time t. A parent index past the bones, or not before the bone, is
// taken as a root.
inline std::vector<D4> Pose(const Skeleton& s, int32_t t) {
  std::vector<D4> w(s.parents.size(), Identity());
  for (size_t b = 0; b < s.parents.size(); ++b) {
    const Sampled k = Sample(s.keys[b], t);
    const D3 p = s.pivots[b];
    D4 m = Mul(Mul(Mul(Mul(Translate({-p[0], -p[1], -p[2]}), Scale(k.scale)), Rotate(k.rotation)),
                   Translate(k.translation)),
               Translate(p));
    const int parent = s.parents[b];
    if (parent >= 0 && static_cast<size_t>(parent) < b) m = Mul(m, w[parent]);
    w[b] = m;
  }
  return w;
}

// The skeleton of sequence `seq` as a written legacy model holds it: parents, pivots and
// the keys of the three bone tracks (rotations decompressed). Reads through the checked
// cursor: a broken image gives empty keys, never an over-read.
inline Skeleton ReadSkeleton(std::span<const uint8_t> image, uint32_t seq) {
  using modern::assets::common::ByteReader;
  using modern::assets::common::ByteView;
  ByteReader r(ByteView(image.data(), image.size()));
  Skeleton s;
  const uint32_t count = r.U32At(0x2C), at = r.U32At(0x30);
  for (uint32_t b = 0; b < count && !r.Failed(); ++b) {
    const uint64_t rec = at + 88ull * b;
    s.parents.push_back(r.I16At(rec + 8));
    s.pivots.push_back({r.F32At(rec + 76), r.F32At(rec + 80), r.F32At(rec + 84)});
    Keys k;
    const auto arrays = [&](uint64_t track, uint64_t which) {
      const uint32_t n = r.U32At(track + which);
      const uint32_t refs = r.U32At(track + which + 4);
      if (seq >= n) return std::array<uint32_t, 2>{0, 0};
      return std::array<uint32_t, 2>{r.U32At(refs + 8ull * seq), r.U32At(refs + 8ull * seq + 4)};
    };
    const uint64_t tracks[3] = {rec + 16, rec + 36, rec + 56};
    const auto times = arrays(tracks[1], 4);
    for (uint32_t i = 0; i < times[0] && !r.Failed(); ++i) k.times.push_back(r.I32At(times[1] + 4ull * i));
    for (int tr = 0; tr < 3; ++tr) {
      const auto values = arrays(tracks[tr], 12);
      for (uint32_t i = 0; i < values[0] && !r.Failed(); ++i) {
        if (tr == 1) {
          DQ q;
          for (int c = 0; c < 4; ++c) q[c] = (double(r.U16At(values[1] + 8ull * i + 2 * c)) - 32767.0) / 32767.0;
          k.rotations.push_back(q);
        } else {
          D3 v;
          for (int c = 0; c < 3; ++c) v[c] = r.F32At(values[1] + 12ull * i + 4 * c);
          (tr == 0 ? k.translations : k.scales).push_back(v);
        }
      }
    }
    if (k.translations.size() != k.times.size() || k.rotations.size() != k.times.size() ||
        k.scales.size() != k.times.size()) {
      k = Keys{};
    }
    s.keys.push_back(std::move(k));
  }
  return s;
}

}  // namespace qvt::test_pose
