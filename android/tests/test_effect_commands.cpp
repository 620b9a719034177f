// libquorl_effect.so through its library record: the library functions,
// every command's size and pointer checks, the parameters, the
// configurations it takes and refuses, and process.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>
#include <ctype.h>

#include "support/alloc_guard.h"
#include "effect_client.h"
#include "quorl_effect.h"
#include "quorl_effect_abi.h"

// The tests reach the library through this one record and its function pointers, as a host would.
// The C linkage has to match the library's own definition, since the symbol is bound by its plain
// name.
extern "C" audio_effect_library_t AUDIO_EFFECT_LIBRARY_INFO_SYM;

namespace {

const effect_uuid_t kOurs = QUORL_EFFECT_UUID_INIT;
// The type UUID does double duty: it is what the descriptor must report as its type, and it is
// also a well-formed UUID that names no implementation, so looking it up must give QEFFECT_ENOENT
// and not QEFFECT_EINVAL.
const effect_uuid_t kVirtualizer = QEFFECT_UUID_TYPE_VIRTUALIZER_INIT;
audio_effect_library_t& lib() { return AUDIO_EFFECT_LIBRARY_INFO_SYM; }

// One tracked period of this thread's allocations (the whole malloc family,
// since the effect library reaches the executable's through the dynamic
// linker): the fail_at-th call fails (0: none).
struct AllocReport {
    long calls;         // allocations in the period
    long frees;         // frees of a block in the period
    long live;          // blocks of the period not yet freed
    size_t live_bytes;  // their bytes
    bool failed;        // the chosen call came and failed
};
// Opens a period, which end_tracking() has to close. Anything the test itself allocates in between
// counts too, so buffers are built before the call or after the period ends. With fail_at 0 the
// period only counts.
void track_allocations(long fail_at) {
    alloc_guard::reset();
    alloc_guard::arm(fail_at, static_cast<size_t>(-1), alloc_guard::Family::kAll);
}
// Closes the period first and then copies the figures out, so the caller can assert on them and
// allocate again without altering the report.
AllocReport end_tracking() {
    alloc_guard::disarm();
    return AllocReport{alloc_guard::calls(), alloc_guard::frees(), alloc_guard::live(),
                       alloc_guard::live_bytes(), alloc_guard::injected()};
}

// Field by field: the padding of a configuration carries no value.
bool same_side(const buffer_config_t& a, const buffer_config_t& b) {
    // The mask is compared like any other field, and buffers by address, not content. A
    // configuration read back after a partial request therefore does not equal that request, and
    // such a test has to compare single fields.
    return a.buffer.frameCount == b.buffer.frameCount && a.buffer.raw == b.buffer.raw &&
           a.samplingRate == b.samplingRate && a.channels == b.channels &&
           a.bufferProvider.getBuffer == b.bufferProvider.getBuffer &&
           a.bufferProvider.releaseBuffer == b.bufferProvider.releaseBuffer &&
           a.bufferProvider.cookie == b.bufferProvider.cookie && a.format == b.format &&
           a.accessMode == b.accessMode && a.mask == b.mask;
}
bool same_config(const effect_config_t& a, const effect_config_t& b) {
    return same_side(a.inputCfg, b.inputCfg) && same_side(a.outputCfg, b.outputCfg);
}

// Gives each test an instance of its own, created and then put through INIT, so no parameter,
// device or enable state leaks from one test or table row to the next.
class Effect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &fx.handle), 0);
        ASSERT_EQ(fx.simple(EFFECT_CMD_INIT), 0);
    }
    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp. The check skips the
        // release when creation gave no handle, while an instance whose INIT failed is still
        // released.
        if (fx.handle) {
            EXPECT_EQ(lib().release_effect(fx.handle), 0);
        }
    }
    // Starts from -1, which lies outside the 0 to 1000 range, so a get that reports success
    // without writing a value is noticed. It uses EXPECT because ASSERT needs a function that
    // returns void.
    int16_t strength() {
        int16_t v = -1;
        EXPECT_EQ(fx.get_i16(VIRTUALIZER_PARAM_STRENGTH, &v), 0);
        return v;
    }
    // Reports AUDIO_DEVICE_NONE while the effect is not enabled, whatever the device. A test that
    // wants to see which engine is chosen must send ENABLE first. The odd start value shows a get
    // that wrote nothing.
    uint32_t mode() {
        uint32_t v = 0xdead;
        EXPECT_EQ(fx.get_u32(VIRTUALIZER_PARAM_VIRTUALIZATION_MODE, &v), 0);
        return v;
    }
    // Holds the handle that TearDown releases. A test that releases it itself would have to null
    // the handle, or it would be released twice.
    EffectClient fx;
};

// ---- The library record --------------------------------------------------

TEST(EffectLibrary, RecordAndDescriptor) {
    EXPECT_EQ(lib().tag, AUDIO_EFFECT_LIBRARY_TAG);
    EXPECT_EQ(lib().version, EFFECT_LIBRARY_API_VERSION);
    EXPECT_STREQ(lib().name, QUORL_EFFECT_LIBRARY_NAME);
    effect_descriptor_t d;
    ASSERT_EQ(lib().get_descriptor(&kOurs, &d), 0);
    EXPECT_EQ(memcmp(&d.type, &kVirtualizer, sizeof(kVirtualizer)), 0);
    EXPECT_EQ(memcmp(&d.uuid, &kOurs, sizeof(kOurs)), 0);
    EXPECT_EQ(d.apiVersion, EFFECT_CONTROL_API_VERSION);
    // The flags word packs several fields. Each is cut out with its own mask and compared alone,
    // so a mismatch names the field that is wrong.
    EXPECT_EQ(d.flags & EFFECT_FLAG_TYPE_MASK, EFFECT_FLAG_TYPE_INSERT);
    EXPECT_EQ(d.flags & EFFECT_FLAG_INSERT_MASK, EFFECT_FLAG_INSERT_LAST);
    EXPECT_EQ(d.flags & EFFECT_FLAG_DEVICE_MASK, EFFECT_FLAG_DEVICE_IND);
    EXPECT_EQ(d.flags & EFFECT_FLAG_VOLUME_MASK, EFFECT_FLAG_VOLUME_IND);
    EXPECT_EQ(d.flags & EFFECT_FLAG_AUDIO_MODE_MASK, EFFECT_FLAG_AUDIO_MODE_IND);
    EXPECT_STREQ(d.name, QUORL_EFFECT_NAME);
    EXPECT_STREQ(d.implementor, QUORL_EFFECT_IMPLEMENTOR);
    EXPECT_GT(d.cpuLoad, 0);
    // Only a non-zero figure is asked for here; AllocationFigures holds it against measured
    // memory.
    EXPECT_GT(d.memoryUsage, 0);
}

TEST(EffectLibrary, RefusesBadArguments) {
    effect_descriptor_t d;
    effect_handle_t h = nullptr;
    EXPECT_EQ(lib().get_descriptor(nullptr, &d), QEFFECT_EINVAL);
    EXPECT_EQ(lib().get_descriptor(&kOurs, nullptr), QEFFECT_EINVAL);
    EXPECT_EQ(lib().get_descriptor(&kVirtualizer, &d), QEFFECT_ENOENT);
    EXPECT_EQ(lib().create_effect(nullptr, 0, 0, &h), QEFFECT_EINVAL);
    EXPECT_EQ(lib().create_effect(&kOurs, 0, 0, nullptr), QEFFECT_EINVAL);
    EXPECT_EQ(lib().create_effect(&kVirtualizer, 0, 0, &h), QEFFECT_ENOENT);
    // Two of the refused creations were given &h, one with a null UUID and one with an unknown
    // UUID. Neither may have written to it.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(lib().release_effect(nullptr), QEFFECT_EINVAL);
    // Something that is not one of ours.
    uint32_t fake[64] = {};
    // The block is 64 zeroed words of this test's own memory, so a library that tells its effects
    // apart by reading through the handle has something readable to reject.
    EXPECT_EQ(lib().release_effect(reinterpret_cast<effect_handle_t>(fake)), QEFFECT_EINVAL);
}

// Every allocation of creation, INIT and SET_CONFIG may fail: the call
// reports it, leaves nothing allocated and the effect as it was.
TEST(EffectLibrary, AllocationFailures) {
    long calls = 0;
    // Fails the first allocation, then the second, and so on until creation succeeds because the
    // chosen call never came. If creation makes 5 allocations, k = 1 to 5 must each give
    // QEFFECT_ENOMEM and k = 6 succeeds. The upper bound only stops a run that would never end.
    for (long k = 1; k < 10000; ++k) {
        effect_handle_t h = nullptr;
        track_allocations(k);
        const int32_t r = lib().create_effect(&kOurs, 0, 0, &h);
        if (r != 0) {
            // The period ends before the first assertion, so the checks look at the failed
            // creation alone. The live count must be 0: whatever was allocated ahead of the
            // failing call has been given back.
            const AllocReport rep = end_tracking();
            ASSERT_EQ(r, QEFFECT_ENOMEM) << k;
            ASSERT_TRUE(rep.failed) << k;
            ASSERT_EQ(rep.live, 0) << k;
            ASSERT_EQ(h, nullptr);
            continue;
        }
        end_tracking();
        // Written only on success and at least 1, so the check after the loop fails when no
        // attempt ever succeeded.
        calls = k;
        EffectClient fx;
        fx.handle = h;
        // A marker value: it must read back as 321 after each failed reconfiguration below.
        ASSERT_EQ(fx.set_i16(VIRTUALIZER_PARAM_STRENGTH, 321), 0);
        effect_config_t before;
        ASSERT_EQ(fx.get_config(&before), 0);
        // A reconfiguration at another rate builds a new stream.
        for (long j = 1; j < 10000; ++j) {
            track_allocations(j);
            const int32_t s = fx.set_config(96000, AUDIO_FORMAT_PCM_FLOAT);
            const AllocReport rep = end_tracking();
            // Success means allocation j did not come, so every earlier one has had its turn at
            // failing. The same instance is used throughout, so each attempt also starts from the
            // state the last failure left behind.
            if (s == 0) break;
            ASSERT_EQ(s, QEFFECT_ENOMEM);
            ASSERT_TRUE(rep.failed);
            effect_config_t now;
            ASSERT_EQ(fx.get_config(&now), 0);
            ASSERT_TRUE(same_config(now, before));
            int16_t v = 0;
            ASSERT_EQ(fx.get_i16(VIRTUALIZER_PARAM_STRENGTH, &v), 0);
            ASSERT_EQ(v, 321);
            std::vector<int16_t> buf(2 * 300, 1000);
            // An effect that was never enabled answers QEFFECT_ENODATA. Getting exactly that shows
            // the instance can still be called and that the failed call did not enable it.
            ASSERT_EQ(fx.process(buf.data(), buf.data(), 300), QEFFECT_ENODATA);
        }
        EXPECT_EQ(lib().release_effect(h), 0);
        // One successful creation is enough; the outer loop exists only to reach it.
        break;
    }
    EXPECT_GT(calls, 0);
}

// The figures for the descriptor's memory field: every byte one instance
// holds at 48000 Hz with the audio server's 960-frame period (and, for
// comparison, as created, with the internal 256-frame block); nothing is
// allocated while it runs.
TEST(EffectLibrary, AllocationFigures) {
    effect_handle_t h = nullptr;
    track_allocations(0);
    ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &h), 0);
    const AllocReport created = end_tracking();
    ASSERT_EQ(lib().release_effect(h), 0);

    // Creation and SET_CONFIG share one period, so the live figures are net: blocks that the
    // reconfiguration replaced and freed are not counted, only what the instance still holds.
    track_allocations(0);
    ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &h), 0);
    EffectClient fx;
    fx.handle = h;
    ASSERT_EQ(fx.set_config(48000, AUDIO_FORMAT_PCM_FLOAT, EFFECT_BUFFER_ACCESS_WRITE, 960), 0);
    const AllocReport configured = end_tracking();
    std::vector<float> buf(2 * 960, 0.25f);
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    // The period starts after ENABLE and after buf exists. It spans 40 calls of 960 frames with a
    // strength change, a device change and a DISABLE and ENABLE pair in the middle, so switching
    // while running is held to the same rule as plain processing. The passing assertions inside it
    // must not allocate either.
    track_allocations(0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(fx.process(buf.data(), buf.data(), 960), 0);
    ASSERT_EQ(fx.set_i16(VIRTUALIZER_PARAM_STRENGTH, 900), 0);
    ASSERT_EQ(fx.set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE), 0);
    ASSERT_EQ(fx.simple(EFFECT_CMD_DISABLE), 0);
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(fx.process(buf.data(), buf.data(), 960), 0);
    const AllocReport running = end_tracking();
    EXPECT_EQ(running.calls, 0) << "process and parameters allocate nothing";
    EXPECT_EQ(running.frees, 0) << "process and parameters free nothing";
    track_allocations(0);
    ASSERT_EQ(lib().release_effect(h), 0);
    end_tracking();

    // Rounds up to whole KiB: 2049 bytes give (2049 + 1023) / 1024 = 3.
    const unsigned kib = static_cast<unsigned>((configured.live_bytes + 1023) / 1024);
    printf("allocation: created (256-frame block) %ld blocks %zu bytes; configured 48000 Hz, "
           "period 960: %zu bytes held in %ld blocks -> %u KiB per instance\n",
           created.calls, created.live_bytes, configured.live_bytes, configured.live, kib);
    effect_descriptor_t d;
    ASSERT_EQ(lib().get_descriptor(&kOurs, &d), 0);
    // The descriptor's figure is this measurement, with room for growth.
    EXPECT_GE(d.memoryUsage * 1024.0, configured.live_bytes * 1.0);
    // The descriptor counts in KiB. If 400 KiB were held, the field could be anything from 400 to
    // 501: a quarter more, plus 1 KiB for rounding. Growth in the effect's memory breaks the lower
    // bound and a large saving breaks this one, so the descriptor has to be updated with either.
    EXPECT_LE(d.memoryUsage * 1024.0, configured.live_bytes * 1.25 + 1024);
}

// ---- Size and pointer checks ----------------------------------------------

enum Ptr { kNull, kGood, kMisaligned };

// One row of the command table. The sizes are what the call claims, not what the buffers hold: the
// test always passes larger storage, so a wrong claim is refused on its number alone and never by
// running off a block.
struct CommandCase {
    const char* name;
    uint32_t code;
    uint32_t cmd_size;
    Ptr cmd;
    uint32_t reply_size;  // UINT32_MAX: no reply size pointer
    Ptr reply;
    int32_t result;
};

// Reserved as a marker, so no row can offer this value as a real reply size.
constexpr uint32_t kNoSize = UINT32_MAX;
// Taken from the structure itself, so the rows one byte short and four bytes over follow it if its
// layout changes.
constexpr uint32_t kConfig = sizeof(effect_config_t);

// Command sizes must match exactly: SET_CONFIG is refused at kConfig - 1 and at kConfig + 4. A
// reply block must be there and large enough where the command answers, so INIT with 3 bytes of
// room for its 4-byte status is refused. Where the reply is optional both pointers may be missing,
// as for RESET, but a reply block without a size is refused.
const CommandCase kCommandCases[] = {
    {"INIT ok", EFFECT_CMD_INIT, 0, kNull, 4, kGood, 0},
    {"INIT with data", EFFECT_CMD_INIT, 4, kGood, 4, kGood, QEFFECT_EINVAL},
    {"INIT null reply", EFFECT_CMD_INIT, 0, kNull, 4, kNull, QEFFECT_EINVAL},
    {"INIT no reply size", EFFECT_CMD_INIT, 0, kNull, kNoSize, kGood, QEFFECT_EINVAL},
    {"INIT reply too small", EFFECT_CMD_INIT, 0, kNull, 3, kGood, QEFFECT_EINVAL},
    {"INIT misaligned reply", EFFECT_CMD_INIT, 0, kNull, 4, kMisaligned, QEFFECT_EINVAL},
    {"SET_CONFIG short", EFFECT_CMD_SET_CONFIG, kConfig - 1, kGood, 4, kGood, QEFFECT_EINVAL},
    {"SET_CONFIG oversized", EFFECT_CMD_SET_CONFIG, kConfig + 4, kGood, 4, kGood, QEFFECT_EINVAL},
    {"SET_CONFIG null", EFFECT_CMD_SET_CONFIG, kConfig, kNull, 4, kGood, QEFFECT_EINVAL},
    {"SET_CONFIG misaligned", EFFECT_CMD_SET_CONFIG, kConfig, kMisaligned, 4, kGood, QEFFECT_EINVAL},
    {"SET_CONFIG null reply", EFFECT_CMD_SET_CONFIG, kConfig, kGood, 4, kNull, QEFFECT_EINVAL},
    {"SET_CONFIG reply too small", EFFECT_CMD_SET_CONFIG, kConfig, kGood, 2, kGood, QEFFECT_EINVAL},
    {"GET_CONFIG ok", EFFECT_CMD_GET_CONFIG, 0, kNull, kConfig, kGood, 0},
    {"GET_CONFIG reply too small", EFFECT_CMD_GET_CONFIG, 0, kNull, kConfig - 1, kGood, QEFFECT_EINVAL},
    {"GET_CONFIG null reply", EFFECT_CMD_GET_CONFIG, 0, kNull, kConfig, kNull, QEFFECT_EINVAL},
    {"GET_CONFIG misaligned", EFFECT_CMD_GET_CONFIG, 0, kNull, kConfig, kMisaligned, QEFFECT_EINVAL},
    {"GET_CONFIG with data", EFFECT_CMD_GET_CONFIG, 4, kGood, kConfig, kGood, QEFFECT_EINVAL},
    {"RESET ok", EFFECT_CMD_RESET, 0, kNull, kNoSize, kNull, 0},
    {"RESET with data", EFFECT_CMD_RESET, 8, kGood, kNoSize, kNull, QEFFECT_EINVAL},
    {"ENABLE null reply", EFFECT_CMD_ENABLE, 0, kNull, 4, kNull, QEFFECT_EINVAL},
    {"ENABLE with data", EFFECT_CMD_ENABLE, 4, kGood, 4, kGood, QEFFECT_EINVAL},
    {"DISABLE reply too small", EFFECT_CMD_DISABLE, 0, kNull, 0, kGood, QEFFECT_EINVAL},
    {"SET_DEVICE short", EFFECT_CMD_SET_DEVICE, 2, kGood, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_DEVICE oversized", EFFECT_CMD_SET_DEVICE, 8, kGood, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_DEVICE null", EFFECT_CMD_SET_DEVICE, 4, kNull, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_DEVICE misaligned", EFFECT_CMD_SET_DEVICE, 4, kMisaligned, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_DEVICE reply too small", EFFECT_CMD_SET_DEVICE, 4, kGood, 2, kGood, QEFFECT_EINVAL},
    {"SET_DEVICE reply without size", EFFECT_CMD_SET_DEVICE, 4, kGood, kNoSize, kGood, QEFFECT_EINVAL},
    {"SET_VOLUME short", EFFECT_CMD_SET_VOLUME, 4, kGood, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_VOLUME oversized", EFFECT_CMD_SET_VOLUME, 12, kGood, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_VOLUME reply too small", EFFECT_CMD_SET_VOLUME, 8, kGood, 4, kGood, QEFFECT_EINVAL},
    {"SET_VOLUME null", EFFECT_CMD_SET_VOLUME, 8, kNull, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_AUDIO_MODE short", EFFECT_CMD_SET_AUDIO_MODE, 3, kGood, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_AUDIO_MODE misaligned", EFFECT_CMD_SET_AUDIO_MODE, 4, kMisaligned, kNoSize, kNull, QEFFECT_EINVAL},
    {"SET_PARAM null", EFFECT_CMD_SET_PARAM, 18, kNull, 4, kGood, QEFFECT_EINVAL},
    {"SET_PARAM below header", EFFECT_CMD_SET_PARAM, 8, kGood, 4, kGood, QEFFECT_EINVAL},
    {"GET_PARAM null", EFFECT_CMD_GET_PARAM, 16, kNull, 64, kGood, QEFFECT_EINVAL},
    {"GET_PARAM below header", EFFECT_CMD_GET_PARAM, 11, kGood, 64, kGood, QEFFECT_EINVAL},
    {"SET_PARAM_DEFERRED refused", EFFECT_CMD_SET_PARAM_DEFERRED, 0, kNull, 4, kGood, QEFFECT_EINVAL},
    {"SET_PARAM_COMMIT refused", EFFECT_CMD_SET_PARAM_COMMIT, 0, kNull, 4, kGood, QEFFECT_EINVAL},
    {"SET_CONFIG_REVERSE refused", EFFECT_CMD_SET_CONFIG_REVERSE, kConfig, kGood, 4, kGood, QEFFECT_EINVAL},
    {"SET_INPUT_DEVICE refused", EFFECT_CMD_SET_INPUT_DEVICE, 4, kGood, 4, kGood, QEFFECT_EINVAL},
    {"GET_CONFIG_REVERSE refused", EFFECT_CMD_GET_CONFIG_REVERSE, 0, kNull, kConfig, kGood, QEFFECT_EINVAL},
    {"OFFLOAD refused", EFFECT_CMD_OFFLOAD, 8, kGood, 4, kGood, QEFFECT_EINVAL},
    {"DUMP refused", EFFECT_CMD_DUMP, 4, kGood, 4, kGood, QEFFECT_EINVAL},
    {"proprietary refused", EFFECT_CMD_FIRST_PROPRIETARY, 4, kGood, 4, kGood, QEFFECT_EINVAL},
    {"unknown refused", 0x7fffffffu, 0, kNull, 4, kGood, QEFFECT_EINVAL},
};

class CommandChecks : public Effect, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandChecks, SizeAndPointer) {
    const CommandCase& c = GetParam();
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);  // so that the mode shows the device
    // 8-byte aligned storage: a valid default configuration as command.
    alignas(8) uint8_t cmd[kConfig + 16];
    // Both blocks have 16 spare bytes. The longest claim, kConfig + 4, and a full configuration
    // starting one byte in both stay inside the arrays.
    alignas(8) uint8_t reply[kConfig + 16];
    memset(cmd, 0, sizeof(cmd));
    effect_config_t good = EffectClient::config(48000, AUDIO_FORMAT_PCM_16_BIT,
                                                EFFECT_BUFFER_ACCESS_WRITE, 0);
    memcpy(cmd, &good, sizeof(good));
    if (c.code == EFFECT_CMD_SET_DEVICE) {
        const uint32_t d = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
        memcpy(cmd, &d, 4);
        // Puts a whole device value where the misaligned pointer cmd + 1 finds it, which leaves
        // the alignment as the reason for refusing that row.
        memcpy(cmd + 1, &d, 4);
    }
    // The fill is not zero, so a refused command that still wrote a status of 0 would show.
    memset(reply, 0xA5, sizeof(reply));
    uint8_t cmd_before[sizeof(cmd)];
    memcpy(cmd_before, cmd, sizeof(cmd));
    uint8_t reply_before[sizeof(reply)];
    memcpy(reply_before, reply, sizeof(reply));
    effect_config_t config_before;
    ASSERT_EQ(fx.get_config(&config_before), 0);
    const uint32_t mode_before = mode();

    // The arrays are 8-byte aligned, so one byte further on is an odd address and misaligned for
    // every type wider than a byte.
    void* cmd_ptr = c.cmd == kNull ? nullptr : (c.cmd == kGood ? cmd : cmd + 1);
    void* reply_ptr = c.reply == kNull ? nullptr : (c.reply == kGood ? reply : reply + 1);
    uint32_t reply_size = c.reply_size;
    uint32_t* reply_size_ptr = c.reply_size == kNoSize ? nullptr : &reply_size;
    EXPECT_EQ(fx.command(c.code, c.cmd_size, cmd_ptr, reply_size_ptr, reply_ptr), c.result);
    EXPECT_EQ(memcmp(cmd, cmd_before, sizeof(cmd)), 0) << "command block changed";
    // A refusal must leave no trace: not in the reply or its size, nor in the configuration or the
    // engine in use. Rows that succeed are held only to the result and to an untouched command
    // block.
    if (c.result != 0) {
        EXPECT_EQ(memcmp(reply, reply_before, sizeof(reply)), 0) << "reply written";
        // The local is a copy of the row's value. In the rows marked kNoSize its address was never
        // passed on, so there the comparison cannot fail.
        EXPECT_EQ(reply_size, c.reply_size) << "reply size written";
        effect_config_t config_after;
        ASSERT_EQ(fx.get_config(&config_after), 0);
        EXPECT_TRUE(same_config(config_after, config_before));
        EXPECT_EQ(mode(), mode_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandChecks, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             // googletest takes only letters, digits and underscores in a
                             // parameter name, so "INIT no reply size" becomes INIT_no_reply_size.
                             // Names must stay unique after this replacement, which new rows have
                             // to respect.
                             std::string s = info.param.name;
                             for (char& ch : s) {
                                 // isalnum is undefined for negative values other than EOF, and
                                 // plain char may be signed, hence the cast.
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return s;
                         });

// Parameter blocks: header + psize (padded to 4) + vsize, exactly.
struct ParamCase {
    const char* name;
    bool set;
    uint32_t psize;
    uint32_t vsize;
    int32_t code;
    int32_t cmd_size_delta;  // added to the exact size
    bool misaligned;
    uint32_t reply_room;     // reply size offered (get: the whole reply)
    int32_t result;          // command result
    int32_t status;          // reply status when result is 0
};

// Failure has two levels. A malformed block fails the command itself and nothing is written. A
// well-formed block for a parameter that is unknown or read only succeeds as a command and carries
// QEFFECT_EINVAL in the reply's status. For strength the exact set block is 12 + 4 + 2 = 18 bytes,
// so -1 offers 17 and 2 offers 20; the get command is 16 bytes and its reply 18.
const ParamCase kParamCases[] = {
    {"set strength", true, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 4, 0, 0},
    {"set short by 1", true, 4, 2, VIRTUALIZER_PARAM_STRENGTH, -1, false, 4, QEFFECT_EINVAL, 0},
    {"set oversized by 2", true, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 2, false, 4, QEFFECT_EINVAL, 0},
    {"set misaligned", true, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 0, true, 4, QEFFECT_EINVAL, 0},
    {"set value as int32", true, 4, 4, VIRTUALIZER_PARAM_STRENGTH, 0, false, 4, QEFFECT_EINVAL, 0},
    {"set psize 8", true, 8, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 4, QEFFECT_EINVAL, 0},
    {"set psize 2", true, 2, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 4, QEFFECT_EINVAL, 0},
    {"set huge vsize", true, 4, 0xfffffff0u, VIRTUALIZER_PARAM_STRENGTH, 0, false, 4, QEFFECT_EINVAL, 0},
    {"set no reply room", true, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 3, QEFFECT_EINVAL, 0},
    {"set read-only param", true, 4, 4, VIRTUALIZER_PARAM_STRENGTH_SUPPORTED, 0, false, 4, 0, QEFFECT_EINVAL},
    {"set unknown param", true, 4, 4, 0x777, 0, false, 4, 0, QEFFECT_EINVAL},
    {"set force", true, 4, 4, VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE, 0, false, 4, 0, 0},
    {"set bass", true, 4, 2, QUORL_VIRTUALIZER_PARAM_BASS, 0, false, 4, 0, 0},
    {"get strength", false, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 12 + 4 + 2, 0, 0},
    {"get short", false, 4, 2, VIRTUALIZER_PARAM_STRENGTH, -1, false, 64, QEFFECT_EINVAL, 0},
    {"get oversized", false, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 4, false, 64, QEFFECT_EINVAL, 0},
    {"get misaligned", false, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 0, true, 64, QEFFECT_EINVAL, 0},
    {"get reply too small", false, 4, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 12 + 4 + 1, QEFFECT_EINVAL, 0},
    {"get value room too small", false, 4, 1, VIRTUALIZER_PARAM_STRENGTH, 0, false, 64, QEFFECT_EINVAL, 0},
    {"get psize 8", false, 8, 2, VIRTUALIZER_PARAM_STRENGTH, 0, false, 64, QEFFECT_EINVAL, 0},
    {"get unknown param", false, 4, 4, 0x777, 0, false, 64, 0, QEFFECT_EINVAL},
    {"get supported", false, 4, 4, VIRTUALIZER_PARAM_STRENGTH_SUPPORTED, 0, false, 12 + 8, 0, 0},
    {"get angles", false, 12, 24, VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES, 0, false, 12 + 12 + 24, 0, 0},
    {"get angles room 23", false, 12, 23, VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES, 0, false, 64, QEFFECT_EINVAL, 0},
    {"get angles psize 4", false, 4, 24, VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES, 0, false, 64, QEFFECT_EINVAL, 0},
};

class ParamChecks : public Effect, public ::testing::WithParamInterface<ParamCase> {};

// Builds a block from the row's numbers, sends it, and then checks either that nothing at all
// changed or that the reply has the exact layout and length.
TEST_P(ParamChecks, Block) {
    const ParamCase& c = GetParam();
    alignas(8) uint8_t cmd[80];
    alignas(8) uint8_t reply[80];
    memset(cmd, 0, sizeof(cmd));
    memset(reply, 0xA5, sizeof(reply));
    // An offset of 2 keeps 16-bit alignment but breaks the 4-byte alignment of the header, so a
    // check for even addresses would not be enough.
    uint8_t* block = c.misaligned ? cmd + 2 : cmd;
    effect_param_t header{0, c.psize, c.vsize};
    // The fields are copied in bytewise because the block may be misaligned, where writing through
    // a structure pointer would be undefined.
    memcpy(block, &header, sizeof(header));
    memcpy(block + 12, &c.code, 4);
    // Only the speaker angle queries have 12 bytes of parameter: the code, then a channel mask and
    // a device. Other rows leave these bytes zero.
    if (c.psize >= 12) {
        const uint32_t extra[2] = {AUDIO_CHANNEL_OUT_STEREO, AUDIO_DEVICE_OUT_WIRED_HEADPHONE};
        memcpy(block + 16, extra, 8);
    }
    // Rounds up to a multiple of 4, since the value starts on a 4-byte boundary: a psize of 2
    // gives 5 / 4 * 4 = 4, and 12 stays 12.
    const uint32_t padded = (c.psize + 3) / 4 * 4;
    if (c.set) {
        const int16_t v = 700;
        memcpy(block + 12 + padded, &v, 2);
    }
    // Summed in 64 bits because of the huge vsize row: 12 + 4 + 0xfffffff0 is exactly 2^32, which
    // the cast below turns into a command size of 0. A library adding the sizes in 32 bits would
    // get the same 0, so the row shows whether a wrapped sum can pass for a match.
    const int64_t exact = c.set ? 12 + int64_t{padded} + c.vsize : 12 + int64_t{c.psize};
    const uint32_t cmd_size = static_cast<uint32_t>(exact + c.cmd_size_delta);
    uint8_t cmd_before[sizeof(cmd)];
    memcpy(cmd_before, cmd, sizeof(cmd));
    uint8_t reply_before[sizeof(reply)];
    memcpy(reply_before, reply, sizeof(reply));
    const int16_t strength_before = strength();
    uint32_t reply_size = c.reply_room;
    EXPECT_EQ(fx.command(c.set ? EFFECT_CMD_SET_PARAM : EFFECT_CMD_GET_PARAM, cmd_size, block,
                         &reply_size, reply),
              c.result);
    EXPECT_EQ(memcmp(cmd, cmd_before, sizeof(cmd)), 0) << "command block changed";
    // A refused command leaves the reply filled with its pattern, so there is no status to decode
    // and the test ends here.
    if (c.result != 0) {
        EXPECT_EQ(memcmp(reply, reply_before, sizeof(reply)), 0) << "reply written";
        EXPECT_EQ(reply_size, c.reply_room);
        EXPECT_EQ(strength(), strength_before);
        return;
    }
    int32_t status = 0;
    // The status is the first word of both kinds of reply: a set answers with a bare 32-bit
    // status, a get with a parameter header that begins with one.
    memcpy(&status, reply, 4);
    EXPECT_EQ(status, c.status);
    if (c.set) {
        EXPECT_EQ(reply_size, 4u);
        if (c.code == VIRTUALIZER_PARAM_STRENGTH) {
            EXPECT_EQ(strength(), 700);
        }
    } else {
        effect_param_t out;
        memcpy(&out, reply, sizeof(out));
        EXPECT_EQ(out.psize, c.psize);
        EXPECT_EQ(memcmp(reply + 12, block + 12, c.psize), 0) << "parameter echoed";
        // A get that fails in its status returns the header and the echoed parameter without a
        // value. The unknown parameter gives 12 + 4 = 16 bytes, strength 12 + 4 + 2 = 18 and the
        // angles 12 + 12 + 24 = 48.
        const uint32_t value = status == 0 ? out.vsize : 0;
        EXPECT_EQ(reply_size, 12 + padded + value);
        // Nothing beyond the reply's size is written.
        EXPECT_EQ(memcmp(reply + reply_size, reply_before + reply_size, sizeof(reply) - reply_size), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ParamChecks, ::testing::ValuesIn(kParamCases),
                         [](const ::testing::TestParamInfo<ParamCase>& info) {
                             std::string s = info.param.name;
                             for (char& ch : s) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return s;
                         });

// ---- Parameters -------------------------------------------------------------

TEST_F(Effect, StrengthAndVendorParamsReadBackExactly) {
    const int32_t codes[] = {VIRTUALIZER_PARAM_STRENGTH, QUORL_VIRTUALIZER_PARAM_BASS,
                             QUORL_VIRTUALIZER_PARAM_DEFINITION};
    const int16_t defaults[] = {QUORL_EFFECT_DEFAULT_STRENGTH, QUORL_EFFECT_DEFAULT_BASS,
                                QUORL_EFFECT_DEFAULT_DEFINITION};
    for (int i = 0; i < 3; ++i) {
        int16_t v = -1;
        // The defaults can only be read before the sweep below; the fixture's INIT has just set
        // them.
        ASSERT_EQ(fx.get_i16(codes[i], &v), 0);
        EXPECT_EQ(v, defaults[i]);
        // Every one of the 1001 values must come back as it was set, so whatever form the effect
        // keeps a parameter in, it may not lose a step to rounding.
        for (int16_t s = 0; s <= 1000; ++s) {
            ASSERT_EQ(fx.set_i16(codes[i], s), 0);
            ASSERT_EQ(fx.get_i16(codes[i], &v), 0);
            ASSERT_EQ(v, s);
        }
        // The nearest values outside the range and the two ends of the 16-bit type. The sweep
        // ended at 1000, so that is what must still be read afterwards.
        for (int16_t bad : {int16_t{-1}, int16_t{1001}, int16_t{-32768}, int16_t{32767}}) {
            EXPECT_EQ(fx.set_i16(codes[i], bad), QEFFECT_EINVAL);
            ASSERT_EQ(fx.get_i16(codes[i], &v), 0);
            EXPECT_EQ(v, 1000) << "a refused value changes nothing";
        }
    }
    uint32_t supported = 0;
    ASSERT_EQ(fx.get_u32(VIRTUALIZER_PARAM_STRENGTH_SUPPORTED, &supported), 0);
    EXPECT_EQ(supported, 1u);
}

// The device is a mask and may name several outputs at once. The headphone engine is expected only
// if all of them are of the headphone kind: wired headset with wired headphone gives true, speaker
// with wired headset gives false, and no device at all gives false.
struct DeviceCase {
    uint32_t device;
    bool headphone;
};

// Headphones, headsets and their Bluetooth and USB forms: headphone engine.
const DeviceCase kDeviceCases[] = {
    {AUDIO_DEVICE_OUT_WIRED_HEADSET, true},
    {AUDIO_DEVICE_OUT_WIRED_HEADPHONE, true},
    {AUDIO_DEVICE_OUT_BLUETOOTH_SCO, true},
    {AUDIO_DEVICE_OUT_BLUETOOTH_SCO_HEADSET, true},
    {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP, true},
    {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_HEADPHONES, true},
    {AUDIO_DEVICE_OUT_USB_HEADSET, true},
    {AUDIO_DEVICE_OUT_BLE_HEADSET, true},
    {AUDIO_DEVICE_OUT_WIRED_HEADSET | AUDIO_DEVICE_OUT_WIRED_HEADPHONE, true},
    {AUDIO_DEVICE_OUT_EARPIECE, false},
    {AUDIO_DEVICE_OUT_SPEAKER, false},
    {AUDIO_DEVICE_OUT_SPEAKER_SAFE, false},
    {AUDIO_DEVICE_OUT_BLUETOOTH_SCO_CARKIT, false},
    {AUDIO_DEVICE_OUT_BLUETOOTH_A2DP_SPEAKER, false},
    {AUDIO_DEVICE_OUT_HDMI, false},
    {AUDIO_DEVICE_OUT_HDMI_ARC, false},
    {AUDIO_DEVICE_OUT_HDMI_EARC, false},
    {AUDIO_DEVICE_OUT_USB_DEVICE, false},
    {AUDIO_DEVICE_OUT_USB_ACCESSORY, false},
    {AUDIO_DEVICE_OUT_LINE, false},
    {AUDIO_DEVICE_OUT_ANLG_DOCK_HEADSET, false},
    {AUDIO_DEVICE_OUT_BLE_SPEAKER, false},
    {AUDIO_DEVICE_OUT_BLE_BROADCAST, false},
    {AUDIO_DEVICE_OUT_REMOTE_SUBMIX, false},
    {AUDIO_DEVICE_OUT_SPEAKER | AUDIO_DEVICE_OUT_WIRED_HEADSET, false},
    {AUDIO_DEVICE_NONE, false},
};

TEST_F(Effect, DeviceChoosesEngineAndForceOverrides) {
    EXPECT_EQ(mode(), AUDIO_DEVICE_NONE) << "not virtualizing before ENABLE";
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    for (const DeviceCase& c : kDeviceCases) {
        ASSERT_EQ(fx.set_device(c.device), 0) << std::hex << c.device;
        // The mode names the engine and not the device: a Bluetooth headset reads back as the
        // wired headphone and HDMI as the speaker.
        const uint32_t want = c.headphone ? AUDIO_DEVICE_OUT_WIRED_HEADPHONE : AUDIO_DEVICE_OUT_SPEAKER;
        EXPECT_EQ(mode(), want) << std::hex << c.device;
        // Forced binaural and transaural win over the device; forcing with
        // no device returns to the device's choice.
        ASSERT_EQ(fx.set_u32(VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE, AUDIO_DEVICE_OUT_SPEAKER), 0);
        EXPECT_EQ(mode(), AUDIO_DEVICE_OUT_SPEAKER);
        ASSERT_EQ(fx.set_u32(VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE, AUDIO_DEVICE_OUT_WIRED_HEADPHONE), 0);
        EXPECT_EQ(mode(), AUDIO_DEVICE_OUT_WIRED_HEADPHONE);
        // Lifting the force also prepares the next row. Left in place, it would hide the choice
        // made for the next device.
        ASSERT_EQ(fx.set_u32(VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE, AUDIO_DEVICE_NONE), 0);
        EXPECT_EQ(mode(), want);
    }
    // Input devices are no output for this effect.
    EXPECT_EQ(fx.set_device(AUDIO_DEVICE_BIT_IN | 0x4u), QEFFECT_EINVAL);
    EXPECT_EQ(fx.set_u32(VIRTUALIZER_PARAM_FORCE_VIRTUALIZATION_MODE, AUDIO_DEVICE_BIT_IN | 0x4u),
              QEFFECT_EINVAL);
    ASSERT_EQ(fx.simple(EFFECT_CMD_DISABLE), 0);
    EXPECT_EQ(mode(), AUDIO_DEVICE_NONE);
}

TEST_F(Effect, SpeakerAngles) {
    // The query is three words: the parameter, the channel mask and the device. The answer has
    // three words per channel, namely its position, the azimuth and the elevation, so stereo takes
    // 6 words or 24 bytes.
    const int32_t stereo[3] = {VIRTUALIZER_PARAM_VIRTUAL_SPEAKER_ANGLES,
                               static_cast<int32_t>(AUDIO_CHANNEL_OUT_STEREO),
                               static_cast<int32_t>(AUDIO_DEVICE_OUT_WIRED_HEADPHONE)};
    int32_t angles[6] = {};
    uint32_t vsize = 0;
    ASSERT_EQ(fx.get_param(stereo, 3, angles, sizeof(angles), &vsize), 0);
    EXPECT_EQ(vsize, sizeof(angles));
    const int32_t want[6] = {static_cast<int32_t>(AUDIO_CHANNEL_OUT_FRONT_LEFT), -30, 0,
                             static_cast<int32_t>(AUDIO_CHANNEL_OUT_FRONT_RIGHT), 30, 0};
    EXPECT_EQ(memcmp(angles, want, sizeof(want)), 0);
    const int32_t speaker[3] = {stereo[0], stereo[1], static_cast<int32_t>(AUDIO_DEVICE_OUT_SPEAKER)};
    // The virtual speakers stand at the same angles for the speaker device as for headphones.
    ASSERT_EQ(fx.get_param(speaker, 3, angles, sizeof(angles)), 0);
    EXPECT_EQ(memcmp(angles, want, sizeof(want)), 0);
    // Only stereo content is virtualized.
    const int32_t mono[3] = {stereo[0], static_cast<int32_t>(AUDIO_CHANNEL_OUT_MONO), stereo[2]};
    EXPECT_EQ(fx.get_param(mono, 3, angles, sizeof(angles)), QEFFECT_EINVAL);
    const int32_t surround[3] = {stereo[0], 0x3f, stereo[2]};
    EXPECT_EQ(fx.get_param(surround, 3, angles, sizeof(angles)), QEFFECT_EINVAL);
}

TEST_F(Effect, VolumeAndAudioModeAccepted) {
    // The two channels differ, so a reply that swapped them or repeated one would fail the
    // comparison below. The first call passes no reply at all, which is allowed; the second asks
    // for one.
    uint32_t volume[2] = {1u << 23, 1u << 24};
    EXPECT_EQ(fx.command(EFFECT_CMD_SET_VOLUME, sizeof(volume), volume, nullptr, nullptr), 0);
    uint32_t back[2] = {};
    uint32_t size = sizeof(back);
    EXPECT_EQ(fx.command(EFFECT_CMD_SET_VOLUME, sizeof(volume), volume, &size, back), 0);
    EXPECT_EQ(size, sizeof(back));
    EXPECT_EQ(memcmp(back, volume, sizeof(back)), 0) << "the host applies the volume";
    int32_t audio_mode = 2;
    EXPECT_EQ(fx.command(EFFECT_CMD_SET_AUDIO_MODE, 4, &audio_mode, nullptr, nullptr), 0);
    // Starts at 1, so the zero checked below must have been written by the command.
    int32_t status = 1;
    size = 4;
    EXPECT_EQ(fx.command(EFFECT_CMD_SET_AUDIO_MODE, 4, &audio_mode, &size, &status), 0);
    EXPECT_EQ(status, 0);
}

// ---- Configurations ---------------------------------------------------------

struct ConfigCase {
    const char* name;
    // Input and output are given apart because they have to agree in rate, channels, format and
    // frame count, and a row can then break one of these at a time. The access modes differ by
    // role: the input is read, the output written or accumulated into.
    uint32_t in_rate, out_rate;
    uint32_t in_channels, out_channels;
    uint8_t in_format, out_format;
    uint8_t in_access, out_access;
    size_t in_frames, out_frames;
    bool provider;
    bool accepted;
};

constexpr uint32_t S = AUDIO_CHANNEL_OUT_STEREO;
constexpr uint8_t I16 = AUDIO_FORMAT_PCM_16_BIT;
constexpr uint8_t F32 = AUDIO_FORMAT_PCM_FLOAT;
constexpr uint8_t RD = EFFECT_BUFFER_ACCESS_READ;
constexpr uint8_t WR = EFFECT_BUFFER_ACCESS_WRITE;
constexpr uint8_t ACC = EFFECT_BUFFER_ACCESS_ACCUMULATE;

// An unusual frame count is no ground for refusal as long as both sides agree: 8192 is taken as
// the period, and 8193 is accepted too but runs on the internal block. A rate with no processing,
// such as 8000, is accepted as well.
const ConfigCase kConfigCases[] = {
    {"s16 48000", 48000, 48000, S, S, I16, I16, RD, WR, 0, 0, false, true},
    {"float 44100", 44100, 44100, S, S, F32, F32, RD, WR, 0, 0, false, true},
    {"float accumulate", 48000, 48000, S, S, F32, F32, RD, ACC, 960, 960, false, true},
    {"s16 accumulate", 48000, 48000, S, S, I16, I16, RD, ACC, 0, 0, false, true},
    {"8000 passes through", 8000, 8000, S, S, I16, I16, RD, WR, 0, 0, false, true},
    {"11025", 11025, 11025, S, S, I16, I16, RD, WR, 160, 160, false, true},
    {"22050", 22050, 22050, S, S, F32, F32, RD, WR, 0, 0, false, true},
    {"32000", 32000, 32000, S, S, I16, I16, RD, WR, 0, 0, false, true},
    {"88200", 88200, 88200, S, S, F32, F32, RD, WR, 0, 0, false, true},
    {"96000 period 192", 96000, 96000, S, S, F32, F32, RD, WR, 192, 192, false, true},
    {"192000", 192000, 192000, S, S, I16, I16, RD, WR, 0, 0, false, true},
    {"384000", 384000, 384000, S, S, F32, F32, RD, WR, 0, 0, false, true},
    {"period 16", 48000, 48000, S, S, I16, I16, RD, WR, 16, 16, false, true},
    {"period 8192", 48000, 48000, S, S, I16, I16, RD, WR, 8192, 8192, false, true},
    {"period 8193 (internal block)", 48000, 48000, S, S, I16, I16, RD, WR, 8193, 8193, false, true},
    {"rate 0", 0, 0, S, S, I16, I16, RD, WR, 0, 0, false, false},
    {"rate too high", 1000000, 1000000, S, S, I16, I16, RD, WR, 0, 0, false, false},
    {"rates differ", 48000, 44100, S, S, I16, I16, RD, WR, 0, 0, false, false},
    {"mono", 48000, 48000, 0x1, 0x1, I16, I16, RD, WR, 0, 0, false, false},
    {"5.1", 48000, 48000, 0x3f, 0x3f, F32, F32, RD, WR, 0, 0, false, false},
    {"stereo to mono", 48000, 48000, S, 0x1, I16, I16, RD, WR, 0, 0, false, false},
    {"input positions", 48000, 48000, 0xc, 0xc, I16, I16, RD, WR, 0, 0, false, false},
    {"32-bit", 48000, 48000, S, S, 0x3, 0x3, RD, WR, 0, 0, false, false},
    {"8.24", 48000, 48000, S, S, 0x4, 0x4, RD, WR, 0, 0, false, false},
    {"24-bit packed", 48000, 48000, S, S, 0x6, 0x6, RD, WR, 0, 0, false, false},
    {"formats differ", 48000, 48000, S, S, I16, F32, RD, WR, 0, 0, false, false},
    {"input written", 48000, 48000, S, S, I16, I16, WR, WR, 0, 0, false, false},
    {"output read", 48000, 48000, S, S, I16, I16, RD, RD, 0, 0, false, false},
    {"access mode 7", 48000, 48000, S, S, I16, I16, RD, 7, 0, 0, false, false},
    {"frame counts differ", 48000, 48000, S, S, I16, I16, RD, WR, 240, 480, false, false},
    {"buffer provider", 48000, 48000, S, S, I16, I16, RD, WR, 0, 0, true, false},
};

// Only its address matters: a configuration that names a provider callback is to be refused.
int32_t provider_stub(void*, audio_buffer_t*) { return 0; }

class ConfigChecks : public Effect, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigChecks, AcceptedOrRefusedWhole) {
    const ConfigCase& c = GetParam();
    // Start from float 44100 with a period, so that any half-applied field
    // would show.
    ASSERT_EQ(fx.set_config(44100, F32, WR, 441), 0);
    effect_config_t before;
    ASSERT_EQ(fx.get_config(&before), 0);
    // Built from the input's values and the output's access mode. The lines below then overwrite
    // the other fields one side at a time, so a row's disagreement reaches the effect as written.
    effect_config_t cfg = EffectClient::config(c.in_rate, c.in_format, c.out_access, c.in_frames);
    cfg.outputCfg.samplingRate = c.out_rate;
    cfg.inputCfg.channels = c.in_channels;
    cfg.outputCfg.channels = c.out_channels;
    cfg.outputCfg.format = c.out_format;
    cfg.inputCfg.accessMode = c.in_access;
    cfg.outputCfg.buffer.frameCount = c.out_frames;
    if (c.provider) cfg.inputCfg.bufferProvider.getBuffer = provider_stub;
    EXPECT_EQ(fx.set_config(cfg), c.accepted ? 0 : QEFFECT_EINVAL);
    effect_config_t after;
    ASSERT_EQ(fx.get_config(&after), 0);
    if (c.accepted) {
        EXPECT_TRUE(same_config(after, cfg)) << "GET_CONFIG returns what was set";
        // The configuration processes.
        const size_t frames = 1000;
        std::vector<float> f(2 * frames, 0.1f);
        std::vector<int16_t> s(2 * frames, 3000);
        ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
        void* buf = c.in_format == F32 ? static_cast<void*>(f.data()) : static_cast<void*>(s.data());
        // The call has 1000 frames whatever period the row configured, be it 0, 16, 192 or 8192. A
        // configured period does not oblige the host to keep to it.
        EXPECT_EQ(fx.process(buf, buf, frames), 0);
    } else {
        EXPECT_TRUE(same_config(after, before)) << "refused: nothing changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfigChecks, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                             std::string s = info.param.name;
                             for (char& ch : s) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return s;
                         });

// A configuration names the fields it means with its mask; the others keep
// their values.
TEST_F(Effect, ConfigMaskKeepsUnnamedFields) {
    // Float, accumulate and 441 frames are set first, to be recognised below as the fields the
    // second request does not name.
    ASSERT_EQ(fx.set_config(44100, F32, ACC, 441), 0);
    effect_config_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    // Everything else in the request is zero, and zero is no stereo mask. Had the effect taken the
    // unnamed fields too, the request would not describe a configuration it supports.
    cfg.inputCfg.samplingRate = 96000;
    cfg.outputCfg.samplingRate = 96000;
    cfg.inputCfg.mask = EFFECT_CONFIG_SMP_RATE;
    cfg.outputCfg.mask = EFFECT_CONFIG_SMP_RATE;
    ASSERT_EQ(fx.set_config(cfg), 0);
    effect_config_t now;
    ASSERT_EQ(fx.get_config(&now), 0);
    EXPECT_EQ(now.inputCfg.samplingRate, 96000u);
    EXPECT_EQ(now.inputCfg.format, F32);
    EXPECT_EQ(now.outputCfg.accessMode, ACC);
    // The frame count is kept as a number of frames and not rescaled when the rate moves from
    // 44100 to 96000.
    EXPECT_EQ(now.inputCfg.buffer.frameCount, 441u);
    // What comes back is the complete configuration in force, so its mask names all fields and not
    // just the rate that was asked for.
    EXPECT_EQ(now.inputCfg.mask, EFFECT_CONFIG_ALL);
}

TEST_F(Effect, InitRestoresDefaults) {
    // Moves rate, format, access mode, frame count, strength and enable state before the second
    // INIT, which must bring all of them back on an instance already in use.
    ASSERT_EQ(fx.set_config(96000, F32, ACC, 480), 0);
    ASSERT_EQ(fx.set_i16(VIRTUALIZER_PARAM_STRENGTH, 10), 0);
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    ASSERT_EQ(fx.simple(EFFECT_CMD_INIT), 0);
    effect_config_t now;
    ASSERT_EQ(fx.get_config(&now), 0);
    effect_config_t want = EffectClient::config(48000, I16, WR, 0);
    EXPECT_TRUE(same_config(now, want));
    EXPECT_EQ(strength(), QUORL_EFFECT_DEFAULT_STRENGTH);
    // INIT also ends processing: the effect was enabled just before, yet no engine is reported.
    EXPECT_EQ(mode(), AUDIO_DEVICE_NONE);
}

// ---- process ----------------------------------------------------------------

TEST_F(Effect, ProcessChecksBuffers) {
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    // Four samples more than 64 stereo frames need, so the shifted pointers below still lie within
    // the arrays: a + 2 with 64 frames ends at sample 130 of 132.
    alignas(8) int16_t a[2 * 64 + 4] = {};
    alignas(8) int16_t b[2 * 64 + 4] = {};
    audio_buffer_t in{64, {a}};
    audio_buffer_t out{64, {b}};
    // Fetched once through the good handle, so that process can also be called with a null one.
    const effect_interface_s* itf = *fx.handle;
    EXPECT_EQ(itf->process(fx.handle, nullptr, &out), QEFFECT_EINVAL);
    EXPECT_EQ(itf->process(fx.handle, &in, nullptr), QEFFECT_EINVAL);
    EXPECT_EQ(itf->process(nullptr, &in, &out), QEFFECT_EINVAL);
    audio_buffer_t other{63, {b}};
    EXPECT_EQ(itf->process(fx.handle, &in, &other), QEFFECT_EINVAL);
    audio_buffer_t null_raw{64, {nullptr}};
    EXPECT_EQ(itf->process(fx.handle, &in, &null_raw), QEFFECT_EINVAL);
    audio_buffer_t odd{64, {reinterpret_cast<uint8_t*>(b) + 1}};
    EXPECT_EQ(itf->process(fx.handle, &in, &odd), QEFFECT_EINVAL);
    // The same buffer for input and output is allowed, but a partial overlap is not: output
    // written for one frame would replace input that is still to be read.
    audio_buffer_t shifted{64, {a + 2}};  // overlaps `in` by all but one frame
    EXPECT_EQ(itf->process(fx.handle, &in, &shifted), QEFFECT_EINVAL);
    // At 4 bytes per 16-bit stereo frame the byte length does not fit in size_t, so a length or
    // overlap check that simply multiplied would work with a wrapped number.
    audio_buffer_t huge{SIZE_MAX / 2, {a}};
    audio_buffer_t huge_out{SIZE_MAX / 2, {b}};
    EXPECT_EQ(itf->process(fx.handle, &huge, &huge_out), QEFFECT_EINVAL);
    // Null buffers are accepted when there are no frames to touch, though the same pointer was
    // refused above with 64 frames.
    audio_buffer_t empty_in{0, {nullptr}};
    audio_buffer_t empty_out{0, {nullptr}};
    EXPECT_EQ(itf->process(fx.handle, &empty_in, &empty_out), 0);
    EXPECT_EQ(itf->process(fx.handle, &in, &out), 0);
    // Float needs 4-byte alignment.
    ASSERT_EQ(fx.set_config(48000, F32), 0);
    // One sample past an 8-byte boundary is fine for 16-bit data but not for float. The 32 float
    // frames take 256 bytes and still fit in the array from there.
    audio_buffer_t two{32, {a + 1}};
    audio_buffer_t two_out{32, {b}};
    EXPECT_EQ(itf->process(fx.handle, &two, &two_out), QEFFECT_EINVAL);
}

// In place and apart give the same bits, in any call sizes, in both formats.
TEST(EffectProcess, InPlaceEqualsApart) {
    for (uint8_t format : {I16, F32}) {
        // Two instances are needed because an effect carries state from call to call. Each must
        // see the same stream from its start, with the same settings and call sizes.
        EffectClient a;
        EffectClient b;
        ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &a.handle), 0);
        ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &b.handle), 0);
        for (EffectClient* fx : {&a, &b}) {
            ASSERT_EQ(fx->set_config(48000, format), 0);
            ASSERT_EQ(fx->set_device(AUDIO_DEVICE_OUT_WIRED_HEADPHONE), 0);
            ASSERT_EQ(fx->simple(EFFECT_CMD_ENABLE), 0);
        }
        const size_t frames = 9000;
        const size_t bytes = format == F32 ? sizeof(float) : sizeof(int16_t);
        std::vector<uint8_t> input(2 * frames * bytes);
        uint32_t seed = 7;
        for (size_t i = 0; i < 2 * frames; ++i) {
            // A linear congruential generator gives the same noise on every run; the unsigned
            // arithmetic wraps by definition. The upper 16 bits form the sample: the seed 7
            // becomes 1025555898, and the first sample is 15648.
            seed = seed * 1664525u + 1013904223u;
            const int16_t v = static_cast<int16_t>(seed >> 16);
            if (format == F32) {
                // Dividing by 65536 keeps the float input between -0.5 and 0.5, so the first
                // sample becomes about 0.239.
                const float f = v / 65536.0f;
                memcpy(&input[i * 4], &f, 4);
            } else {
                memcpy(&input[i * 2], &v, 2);
            }
        }
        std::vector<uint8_t> in_place = input;
        std::vector<uint8_t> apart(input.size());
        // Sizes below, at and above the 256-frame block, and a call with none. One round is 3856
        // frames, so the 9000 frames take two rounds, then 1, 240 and 256, and a last call cut
        // from 960 to 791.
        const size_t sizes[] = {1, 240, 256, 960, 17, 0, 2049, 333};
        size_t pos = 0;
        for (size_t k = 0; pos < frames; ++k) {
            const size_t n = std::min(sizes[k % 8], frames - pos);
            uint8_t* p = &in_place[pos * 2 * bytes];
            ASSERT_EQ(a.process(p, p, n), 0);
            ASSERT_EQ(b.process(&input[pos * 2 * bytes], &apart[pos * 2 * bytes], n), 0);
            pos += n;
        }
        EXPECT_EQ(memcmp(in_place.data(), apart.data(), apart.size()), 0);
        // Without this, an effect that merely copied its input would pass the comparison above.
        EXPECT_NE(memcmp(apart.data(), input.data(), apart.size()), 0) << "the effect processes";
        lib().release_effect(a.handle);
        lib().release_effect(b.handle);
    }
}

// Accumulate adds the processed signal into what the output holds: with
// saturation in 16-bit, plainly in float.
TEST(EffectProcess, AccumulateAddsWithSaturation) {
    for (uint8_t format : {I16, F32}) {
        // One instance writes and the other accumulates. Given the same input and the same
        // history, the first supplies the plain signal from which the other's result can be
        // predicted.
        EffectClient w;
        EffectClient acc;
        ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &w.handle), 0);
        ASSERT_EQ(lib().create_effect(&kOurs, 0, 0, &acc.handle), 0);
        ASSERT_EQ(w.set_config(48000, format, WR, 0), 0);
        ASSERT_EQ(acc.set_config(48000, format, ACC, 0), 0);
        for (EffectClient* fx : {&w, &acc}) ASSERT_EQ(fx->simple(EFFECT_CMD_ENABLE), 0);
        const size_t frames = 3000;  // several scratch passes per call
        std::vector<int16_t> s_in(2 * frames);
        std::vector<float> f_in(2 * frames);
        for (size_t i = 0; i < 2 * frames; ++i) {
            // A square wave of 50 frames up and 50 down, equal in both channels, loud enough to
            // bring the sum with the bed near the limits. In float it is about 0.85.
            s_in[i] = static_cast<int16_t>(((i / 2) % 100 < 50 ? 1 : -1) * 28000);
            f_in[i] = s_in[i] / 32768.0f;
        }
        // The instances keep their state between rounds, so later rounds run on a signal already
        // under way. That is why clipping is only demanded in the last one.
        for (int round = 0; round < 3; ++round) {
            if (format == I16) {
                std::vector<int16_t> plain(2 * frames);
                std::vector<int16_t> bed(2 * frames);
                // Left samples hold 20000 and right ones -20000, so the sum can leave the range at
                // either end.
                for (size_t i = 0; i < bed.size(); ++i) bed[i] = static_cast<int16_t>(i % 2 ? -20000 : 20000);
                std::vector<int16_t> out = bed;
                ASSERT_EQ(w.process(s_in.data(), plain.data(), frames), 0);
                ASSERT_EQ(acc.process(s_in.data(), out.data(), frames), 0);
                int saturated = 0;
                for (size_t i = 0; i < out.size(); ++i) {
                    const int32_t sum = bed[i] + plain[i];
                    // The expected value is formed in 32 bits and then clipped: 20000 + 15000 =
                    // 35000 becomes 32767. A sum wrapped to 16 bits would give -30536 instead.
                    const int32_t want = sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum);
                    ASSERT_EQ(out[i], want) << i;
                    saturated += sum != want;
                }
                if (round == 2) {
                    EXPECT_GT(saturated, 0) << "the bed drives the sum out of range";
                }
            } else {
                std::vector<float> plain(2 * frames);
                std::vector<float> out(2 * frames, 0.5f);
                ASSERT_EQ(w.process(f_in.data(), plain.data(), frames), 0);
                ASSERT_EQ(acc.process(f_in.data(), out.data(), frames), 0);
                // Compared for exact equality: the accumulated result must be one plain float
                // addition, with no clipping and no further scaling of the signal.
                for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5f + plain[i]) << i;
            }
        }
        lib().release_effect(w.handle);
        lib().release_effect(acc.handle);
    }
}

// DISABLE: the effect keeps processing its tail, then reports "no data";
// never enabled, it has no data at all; ENABLE brings it back.
TEST_F(Effect, DisableRunsTailThenNoData) {
    std::vector<int16_t> buf(2 * 256, 1000);
    EXPECT_EQ(fx.process(buf.data(), buf.data(), 256), QEFFECT_ENODATA) << "never enabled";
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    // 12800 frames of signal, so that there is something left to ring out after DISABLE.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(fx.process(buf.data(), buf.data(), 256), 0);
    ASSERT_EQ(fx.simple(EFFECT_CMD_DISABLE), 0);
    // Counts the buffers still processed after DISABLE. The limit of 1000 in the loop only ends a
    // tail that never stops, which the checks below then report.
    int calls = 0;
    int32_t r = 0;
    while ((r = fx.process(buf.data(), buf.data(), 256)) == 0 && calls < 1000) ++calls;
    EXPECT_EQ(r, QEFFECT_ENODATA);
    EXPECT_GE(calls, 1) << "a tail is processed after DISABLE";
    // Fewer than 200 buffers of 256 frames, or under 51200 frames, which is a little over a second
    // at 48000 Hz.
    EXPECT_LT(calls, 200);
    // The end of the tail lasts: later calls keep reporting no data until the next ENABLE.
    EXPECT_EQ(fx.process(buf.data(), buf.data(), 256), QEFFECT_ENODATA);
    ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
    EXPECT_EQ(fx.process(buf.data(), buf.data(), 256), 0);
    // RESET has no reply and accepts a size of 0. It does not disable the effect, so the next call
    // must still process.
    uint32_t size = 0;
    EXPECT_EQ(fx.command(EFFECT_CMD_RESET, 0, nullptr, &size, nullptr), 0);
    EXPECT_EQ(fx.process(buf.data(), buf.data(), 256), 0);
}

}  // namespace

namespace {

// No delay when the host configures the frame count it calls with; the
// internal block's delay otherwise; none when passing through.
TEST_F(Effect, LatencyFollowsTheConfiguredPeriod) {
    struct Row {
        uint32_t rate;
        size_t frames;
        int32_t latency;
    };
    // Periods from 16 to 8192 frames are used as the block itself and add no delay, so 15, 8193
    // and an unset count of 0 fall back to the internal block. 16000 Hz passes through and has
    // none even with a count of 0. One instance goes through all rows, so each figure must follow
    // the newest configuration and not an earlier one.
    const Row rows[] = {
        {48000, 0, QUORL_EFFECT_FALLBACK_BLOCK}, {48000, 960, 0},   {48000, 240, 0},
        {44100, 15, QUORL_EFFECT_FALLBACK_BLOCK}, {44100, 16, 0},   {96000, 8192, 0},
        {96000, 8193, QUORL_EFFECT_FALLBACK_BLOCK}, {16000, 0, 0},  {22050, 441, 0},
    };
    const int32_t code = QUORL_VIRTUALIZER_PARAM_LATENCY_FRAMES;
    for (const Row& r : rows) {
        ASSERT_EQ(fx.set_config(r.rate, I16, WR, r.frames), 0);
        int32_t latency = -1;
        ASSERT_EQ(fx.get_param(&code, 1, &latency, sizeof(latency)), 0);
        EXPECT_EQ(latency, r.latency) << r.rate << " Hz, " << r.frames << " frames";
    }
    // Read only.
    EXPECT_EQ(fx.set_u32(code, 0), QEFFECT_EINVAL);
}

// ENABLE and DISABLE may be repeated; each leaves the state it names.
TEST_F(Effect, EnableDisableRepeat) {
    // Chosen before the first ENABLE, so the enabled state has a definite answer that cannot be
    // confused with AUDIO_DEVICE_NONE.
    ASSERT_EQ(fx.set_device(AUDIO_DEVICE_OUT_SPEAKER), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(fx.simple(EFFECT_CMD_ENABLE), 0);
        EXPECT_EQ(mode(), AUDIO_DEVICE_OUT_SPEAKER);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(fx.simple(EFFECT_CMD_DISABLE), 0);
        EXPECT_EQ(mode(), AUDIO_DEVICE_NONE);
    }
}

}  // namespace
