// The pictures of a label: Windows bitmap files read by a bounded reader of
// our own, JPEG files through libjpeg with an error manager that returns.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "print.h"
#include "print/print_imports.h"
#include "win32/byte_order.h"

namespace qelprint {

namespace {

// The arithmetic is in 64 bits and each side is tested first, so the product cannot overflow. The
// area limit is 67108864 pixels: 16384 by 4096 just passes, 16384 by 4097 does not.
bool SizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
         width * height <= kMaxPicturePixels;
}

}  // namespace

bool LoadBitmapFile(const std::string& path, Picture& picture) {
  picture = Picture{};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff fileSize = in.tellg();
  // The file was opened at its end, so the position is its size. A failed tellg gives -1 and is
  // turned away here too.
  if (fileSize < 14 + 40) return false;
  in.seekg(0);
  uint8_t head[14 + 124] = {};
  // A file shorter than the buffer fills only its front. The fields read below all lie in the
  // first 54 bytes, which the size test has ensured.
  size_t headBytes = static_cast<size_t>(std::min<std::streamoff>(fileSize, sizeof head));
  if (!in.read(reinterpret_cast<char*>(head), static_cast<std::streamsize>(headBytes))) return false;
  if (head[0] != 'B' || head[1] != 'M') return false;
  const uint64_t pixelsAt = win32::GetLe32(head + 10);
  const uint32_t infoSize = win32::GetLe32(head + 14);
  // The info header forms that carry the 40-byte fields first.
  if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124) return false;
  if (14 + uint64_t{infoSize} > static_cast<uint64_t>(fileSize)) return false;
  // The cast to 32 bits brings back the sign; the 64-bit variable then lets even the lowest 32-bit
  // height be negated without overflow.
  const int64_t width = static_cast<int32_t>(win32::GetLe32(head + 18));
  const int64_t signedHeight = static_cast<int32_t>(win32::GetLe32(head + 22));
  const uint16_t planes = win32::GetLe16(head + 26), bits = win32::GetLe16(head + 28);
  const uint32_t compression = win32::GetLe32(head + 30), coloursUsed = win32::GetLe32(head + 46);
  const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
  if (planes != 1 || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  if (!SizeAllowed(width, height)) return false;

  // Colour table of a palette picture: at most 2^bits entries, inside the file.
  std::vector<uint8_t> table;
  uint32_t colours = 0;
  // A count of 0 stands for the full table, so 4 bits give 16 entries. With 24 or 32 bits the
  // table stays empty.
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    colours = coloursUsed != 0 ? coloursUsed : most;
    if (colours > most) return false;
    const uint64_t tableAt = 14 + uint64_t{infoSize};
    if (tableAt + uint64_t{colours} * 4 > static_cast<uint64_t>(fileSize) ||
        tableAt + uint64_t{colours} * 4 > pixelsAt) {
      return false;
    }
    table.resize(size_t{colours} * 4);
    in.seekg(static_cast<std::streamoff>(tableAt));
    if (!in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()))) return false;
  }
  // Rows are padded to whole 4-byte words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  // Testing the whole pixel area before the buffers are sized keeps a short file from causing a
  // large allocation.
  if (pixelsAt + rowBytes * static_cast<uint64_t>(height) > static_cast<uint64_t>(fileSize)) return false;

  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgb.assign(static_cast<size_t>(width * height * 3), 0);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  in.seekg(static_cast<std::streamoff>(pixelsAt));
  for (int64_t r = 0; r < height; ++r) {
    if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()))) {
      picture = Picture{};
      return false;
    }
    // Rows are stored bottom-up unless the height is negative.
    int64_t target = signedHeight > 0 ? height - 1 - r : r;
    // With height 3 stored bottom-up, file rows 0, 1 and 2 land in picture rows 2, 1 and 0.
    uint8_t* out = picture.rgb.data() + static_cast<size_t>(target * width * 3);
    for (int64_t x = 0; x < width; ++x, out += 3) {
      if (bits >= 24) {
        const uint8_t* p = row.data() + x * (bits / 8);
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        continue;
      }
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 is the low half of byte 1;
      // at 1 bit, x = 10 is byte 1 shifted right by 5.
      uint32_t index;
      if (bits == 8) index = row[static_cast<size_t>(x)];
      else if (bits == 4) index = (row[static_cast<size_t>(x / 2)] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
      else index = (row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
      if (index >= colours) continue;  // beyond the table: black
      const uint8_t* entry = table.data() + index * 4;
      out[0] = entry[2];
      out[1] = entry[1];
      out[2] = entry[0];
    }
  }
  return true;
}

namespace {

// The manager must stay the first member: libjpeg hands back only a pointer to it, and
// JpegErrorExit casts that to the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands at the setjmp in LoadJpegFile,
// whose second return is then 1.
[[noreturn]] void JpegErrorExit(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  std::longjmp(error->jump, 1);
}

void JpegQuiet(j_common_ptr) {}

// Everything the decoder touches lives here, allocated before the jump
// point, so that a jump back finds it as it was left.
struct JpegState {
  jpeg_decompress_struct info{};
  JpegError error{};
  FILE* file = nullptr;
  // Tells the error path whether there is a decoder to destroy, as creating it can itself fail.
  bool created = false;
  std::vector<uint8_t> row;
};

}  // namespace

bool LoadJpegFile(const std::string& path, Picture& picture) {
  picture = Picture{};
  auto state = std::make_unique<JpegState>();
  // This pointer is set before setjmp and not changed afterwards, so it still holds its value
  // after a jump back.
  JpegState* s = state.get();
  s->file = std::fopen(path.c_str(), "rb");
  if (s->file == nullptr) return false;
  // jpeg_std_error fills in every handler, so the two replacements must follow it. All this
  // precedes the creation of the decoder, which already reports errors through the manager.
  s->info.err = jpeg_std_error(&s->error.manager);
  s->error.manager.error_exit = JpegErrorExit;
  s->error.manager.output_message = JpegQuiet;
  if (setjmp(s->error.jump) != 0) {
    if (s->created) jpeg_destroy_decompress(&s->info);
    std::fclose(s->file);
    picture = Picture{};
    return false;
  }
  jpeg_create_decompress(&s->info);
  s->created = true;
  jpeg_stdio_src(&s->info, s->file);
  if (jpeg_read_header(&s->info, TRUE) != JPEG_HEADER_OK || !SizeAllowed(s->info.image_width, s->info.image_height)) {
    jpeg_destroy_decompress(&s->info);
    std::fclose(s->file);
    return false;
  }
  // The output form has to be chosen between reading the header and starting the decoder. libjpeg
  // turns YCCK into CMYK but not into RGB, so four-ink files are converted by hand below.
  if (s->info.num_components == 1) s->info.out_color_space = JCS_GRAYSCALE;
  else if (s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK)
    s->info.out_color_space = JCS_CMYK;
  else s->info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&s->info);
  const int width = static_cast<int>(s->info.output_width), height = static_cast<int>(s->info.output_height);
  const int components = s->info.output_components;
  if (!SizeAllowed(width, height) || (components != 1 && components != 3 && components != 4)) {
    jpeg_destroy_decompress(&s->info);
    std::fclose(s->file);
    return false;
  }
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  s->row.resize(static_cast<size_t>(width) * static_cast<size_t>(components));
  while (s->info.output_scanline < s->info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const size_t line = s->info.output_scanline;
    JSAMPROW rows[1] = {s->row.data()};
    if (jpeg_read_scanlines(&s->info, rows, 1) != 1) break;
    uint8_t* out = picture.rgb.data() + line * static_cast<size_t>(width) * 3;
    const uint8_t* in = s->row.data();
    for (int x = 0; x < width; ++x, out += 3, in += components) {
      if (components == 1) {
        out[0] = out[1] = out[2] = in[0];
      } else if (components == 4) {
        // K scales the other three samples: C = 200 with K = 128 gives red 200 * 128 / 255 = 100,
        // and K = 0 gives black.
        const unsigned k = in[3];
        out[0] = static_cast<uint8_t>(in[0] * k / 255);  // red from C
        out[1] = static_cast<uint8_t>(in[1] * k / 255);  // green from M
        out[2] = static_cast<uint8_t>(in[2] * k / 255);  // blue from Y
      } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    }
  }
  // An error raised even here jumps back to the setjmp branch, which empties the finished picture
  // and returns false.
  jpeg_finish_decompress(&s->info);
  jpeg_destroy_decompress(&s->info);
  std::fclose(s->file);
  return true;
}

}  // namespace qelprint
