// How a plot looks: its colours.
#pragma once

#include <array>

namespace zal_tool::plotting {

struct Rgb {
  double r, g, b;
};

constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xffu) / 255.0, ((v >> 8) & 0xffu) / 255.0, (v & 0xffu) / 255.0}; }

// Ten evenly spaced stops of the viridis colour map: dark blue-violet for
// the least, yellow for the most; even steps in lightness, readable in grey
// and by most colour-blind readers.
constexpr std::array<Rgb, 10> kViridis = {{hex(0x440154), hex(0x482878), hex(0x3e4a89), hex(0x31688e), hex(0x26828e),
                                           hex(0x1f9e89), hex(0x35b779), hex(0x6dcd59), hex(0xb4de2c), hex(0xfde725)}};

Rgb viridis(double t);

// Colours of the values of a category axis, in order: distinct in hue and
// lightness, and none of them the bounding box's red or the grey of marks
// without a value.
constexpr std::array<Rgb, 12> kCategories = {{hex(0x1f77b4), hex(0xff7f0e), hex(0x2ca02c), hex(0x9467bd), hex(0x8c564b),
                                              hex(0xe377c2), hex(0x17becf), hex(0xbcbd22), hex(0x393b79), hex(0x637939),
                                              hex(0xaec7e8), hex(0xffbb78)}};

constexpr Rgb kMark = hex(0x1f5fbf);
constexpr Rgb kInk = hex(0x222222);
constexpr Rgb kFrame = hex(0x444444);
constexpr Rgb kBox = hex(0xcc3333);
constexpr Rgb kMissing = {0.6, 0.6, 0.6};

}  // namespace zal_tool::plotting
