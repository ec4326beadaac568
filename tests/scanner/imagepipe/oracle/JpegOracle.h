// libjpeg-turbo as the test oracle: encodes the test corpus and decodes reference images.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qvtest {

struct EncodeParams {
    int width = 64;
    int height = 48;
    int components = 3;          // 1 grey, 3 colour
    int hLuma = 1, vLuma = 1;    // luma sampling factors
    int hChroma = 1, vChroma = 1, hCr = 1, vCr = 1;  // Cb and Cr sampling factors
    int quality = 90;
    int restartInterval = 0;     // in MCUs
    int densityUnit = 0;         // JFIF units, 1 = dots per inch
    int xDensity = 1, yDensity = 1;
    // Quantisation tables given directly (scaled 100 %), in natural order; empty = from quality.
    std::vector<int> lumaTable, chromaTable;
    // Every used Huffman code 16 bits long and starting with a run of ones (valid, but very
    // wasteful tables that also force byte stuffing): the largest MCUs a baseline stream can have.
    bool longCodes = false;
};

// A deterministic noisy test image: gradients plus noise of the given amplitude (0..255); an
// amplitude above 255 gives random samples of 0 and 255.
std::vector<BYTE> MakeNoisyImage(int width, int height, int components, int noise, unsigned seed);

// Encodes with libjpeg-turbo (baseline, typical Huffman tables).
std::vector<BYTE> EncodeJpeg(const std::vector<BYTE>& pixels, const EncodeParams& p);

struct RefImage {
    bool ok = false;
    std::string error;
    int width = 0, height = 0, components = 0;
    std::vector<BYTE> pixels;
};

// Decodes with libjpeg-turbo to RGB (or grey): integer IDCT, accurate or fast, and box upsampling.
RefImage DecodeJpegRef(const std::vector<BYTE>& jpeg, bool fastIdct = false);

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b);
int MaxDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b);

}  // namespace qvtest
