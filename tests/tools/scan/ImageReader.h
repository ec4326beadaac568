// The scan command's image files read back by readers independent of its writers: stb_image
// (Debian's libstb) for PNG, PGM and PPM, and a small reader of binary PBM (P4), which stb_image
// does not read. Every image comes back as 8-bit samples, a bitmap as 0 (black) and 255.
#pragma once

#include <stb_image.h>

#include <fstream>
#include <string>
#include <vector>

namespace qvtest {

struct ReadImage {
    bool ok = false;
    unsigned width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
    unsigned char At(unsigned x, unsigned y, unsigned c = 0) const {
        return pixels[(size_t(y) * width + x) * channels + c];
    }
};

// PNG, PGM or PPM through stb_image, with the channels the file holds.
inline ReadImage ReadWithStb(const std::string& file) {
    ReadImage image;
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(file.c_str(), &w, &h, &n, 0);
    if (!data) return image;
    image.width = static_cast<unsigned>(w);
    image.height = static_cast<unsigned>(h);
    image.channels = static_cast<unsigned>(n);
    image.pixels.assign(data, data + size_t(w) * h * n);
    stbi_image_free(data);
    image.ok = true;
    return image;
}

// Binary PBM: a set bit is black.
inline ReadImage ReadPbm(const std::string& file) {
    ReadImage image;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic >> image.width >> image.height;
    in.get();
    if (!in || magic != "P4" || image.width == 0 || image.width > 100000 || image.height > 100000) return image;
    image.channels = 1;
    const size_t line = (image.width + 7) / 8;
    std::vector<unsigned char> row(line);
    for (unsigned y = 0; y < image.height; ++y) {
        if (!in.read(reinterpret_cast<char*>(row.data()), line)) return image;
        for (unsigned x = 0; x < image.width; ++x) image.pixels.push_back(((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255);
    }
    image.ok = in.peek() == EOF;
    return image;
}

// By the name's extension.
inline ReadImage ReadImageFile(const std::string& file) {
    return file.size() > 4 && file.compare(file.size() - 4, 4, ".pbm") == 0 ? ReadPbm(file) : ReadWithStb(file);
}

}  // namespace qvtest
