// Tiny MPEG audio bitstream writers for the paths no encoder on the test
// machine produces: Layer I frames, CRC-protected frames, and Layer III
// frames with intensity stereo, short and mixed blocks (count1 values only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

class BitWriter {
public:
    void put(uint32_t value, int bits);
    void padToByte();
    size_t bitCount() const { return m_bits; }
    std::string bytes() const { return m_bytes; }

private:
    std::string m_bytes;
    size_t m_bits = 0;
};

// CRC-16 with polynomial 0x8005 over `bits` bits of `data` from bit `start`.
uint16_t mpegCrc(const std::string& data, size_t start, size_t bits, uint16_t crc = 0xffff);

// MPEG-1 Layer I, 48 kHz, 384 kbit/s (384-byte frames).
struct Layer1Frame {
    int mode = 0;  // header bits: 0 stereo, 1 joint, 2 dual, 3 mono
    int modeExtension = 0;
    bool crc = false;
    int allocation[2][32] = {};  // bits per sample: 0 or 2..15
    int scalefactor[2][32] = {};  // 0..62
    uint32_t samples[12][2][32] = {};
};
std::string writeLayer1(const Layer1Frame& frame);

// MPEG-1 Layer III, 48 kHz, 320 kbit/s (960-byte frames), main_data_begin 0,
// big_values 0: every value (-1, 0 or 1) goes through count1 table B.
struct Layer3Channel {
    int blockType = 0;  // 0, 1, 2, 3
    bool mixed = false;
    int globalGain = 170;
    int scalefacCompress = 0;
    int subblockGain[3] = {0, 0, 0};
    int scalefacScale = 0;
    int preflag = 0;
    std::vector<int> scalefactors;  // in transmission order
    int values[576] = {};
};
struct Layer3Frame {
    int mode = 1;  // header bits
    int modeExtension = 0;
    bool crc = false;
    Layer3Channel granule[2][2];
};
std::string writeLayer3(const Layer3Frame& frame);

}  // namespace orvane::test
