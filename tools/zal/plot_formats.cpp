/*
 * Draws a plot through Cairo and returns the finished file as a string of bytes. The drawing comes
 * first because it also sets the description, which is then embedded along with the title. PDF and
 * SVG output streams into the string through a callback, while a PNG is encoded only after the
 * drawing. PDF metadata goes in through Cairo before the surface is finished; PNG and SVG texts
 * are spliced into the finished bytes.
 */
#include "plot_formats.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <zlib.h>

#include <daveda/zal.hpp>

#include "escaping.hpp"
#include "plot_draw.hpp"
#include "tool_messages.hpp"

namespace zal_tool::plotting {
namespace {

// Cairo's write callback: closure must point to a std::string that lives until the surface is
// finished.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// PNG: an iTXt chunk (UTF-8 text) placed after the header chunk.
void add_png_text(std::string& png, const std::string& keyword, const std::string& value) {
  // The zeros end the keyword, give compression flag and method, and end the empty language tag
  // and translated keyword. The length 5 is explicit because a plain literal would stop at its
  // first zero.
  std::string body = keyword + std::string("\0\0\0\0\0", 5) + value;  // no compression, no language
  std::string chunk = "iTXt" + body;
  // The CRC covers the chunk's type and data but not its length field.
  auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The sum is 33, valid only while IHDR is the first chunk.
  std::size_t after_header = 8 + 4 + 4 + 13 + 4;  // signature, IHDR length, type, data and CRC
  png.insert(after_header, be(static_cast<std::uint32_t>(body.size())) + chunk + be(crc));
}

// Changes ASCII letters only, so the locale plays no part.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

std::string render(Plot& p, Format format, int width, int height) {
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  auto w = static_cast<double>(width), h = static_cast<double>(height);
  switch (format) {
    case Format::kPng: surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height); break;
    case Format::kSvg:
      surface = cairo_svg_surface_create_for_stream(append, &bytes, w, h);
      cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
      break;
    case Format::kPdf: surface = cairo_pdf_surface_create_for_stream(append, &bytes, w, h); break;
  }
  cairo_t* cr = cairo_create(surface);
  draw(cr, p, w, h);
  // Read before the context is destroyed. A surface that could not be created shows up here too,
  // since its context starts in the error state.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (format == Format::kPdf) {
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, p.title.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_SUBJECT, p.description.c_str());
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "zal (daveda) " DAVEDA_VERSION_STRING);
  }
  if (format == Format::kPng && status == CAIRO_STATUS_SUCCESS) {
    status = cairo_surface_write_to_png_stream(surface, append, &bytes);
  }
  // Finishing writes what is left of an SVG or PDF into bytes, so they are complete only now, and
  // a late error appears in the surface's status.
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Out of memory ends the command as any other failed allocation does.
  if (status == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
  if (status != CAIRO_STATUS_SUCCESS) {
    report(std::string("plot: cannot draw: ") + cairo_status_to_string(status));
    return "";
  }
  if (format == Format::kPng) {
    add_png_text(bytes, "Description", p.description);
    add_png_text(bytes, "Title", p.title);
  }
  if (format == Format::kSvg) {
    // A title and a description that readers and search can see: Cairo
    // draws the text as glyph outlines.
    std::size_t root = bytes.find("<svg");
    // Without a root tag, npos is passed on and no text is inserted.
    std::size_t end = root == std::string::npos ? root : bytes.find('>', root);
    if (end != std::string::npos) {
      bytes.insert(end + 1,
                   "\n<title>" + xml_escape(p.title) + "</title>\n<desc>" + xml_escape(p.description) + "</desc>");
    }
  }
  return bytes;
}

std::optional<Format> format_of(const std::string& out) {
  if (out.empty() || out == "-") return Format::kSvg;
  // "Plot.PNG.gz" becomes "plot.png" and so gives kPng.
  std::string name = lower(zal::detail::ends_in_gz(out) ? out.substr(0, out.size() - 3) : out);
  auto ends = [&](const char* ext) {
    std::size_t n = std::strlen(ext);
    // Strictly longer, so a bare ".png" has no format.
    return name.size() > n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".png")) return Format::kPng;
  if (ends(".svg")) return Format::kSvg;
  if (ends(".pdf")) return Format::kPdf;
  return std::nullopt;
}

}  // namespace zal_tool::plotting
