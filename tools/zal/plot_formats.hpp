// The file formats of a plot: PNG (with its title and description as text
// chunks), SVG (with <title> and <desc>) and PDF (with its metadata).
#pragma once

#include <optional>
#include <string>

#include "plot_scales.hpp"

namespace zal_tool::plotting {

enum class Format { kPng, kSvg, kPdf };

// The format that the output's name asks for (before a final .gz); SVG for
// the standard output.
std::optional<Format> format_of(const std::string& out);

// The plot as a file of the format, or "" with a message.
std::string render(Plot& p, Format format, int width, int height);

}  // namespace zal_tool::plotting
