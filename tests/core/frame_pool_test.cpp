/*
 * Checks the frame pool in two parts: how it places its planes in memory, and how its reference
 * list orders the slots. For the layout, a size query or a real layout fills a pool, pool_planes
 * turns the pointers in it back into bordered blocks, and expect_separated_blocks checks the
 * spacing between those blocks. For the list, list_run feeds picture levels to the pool and
 * compares each update with a model computed from the levels alone. Most list tests need no plane
 * memory, because the size query already leaves a usable pool record and list updates move only
 * pointers and ages.
 */
#include "core/frame_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "core/border.h"
#include "core/geometry.h"

namespace vuk {
namespace {

// The height matters beyond the expected numbers: the border extension test cuts the 48 rows into
// bands starting at rows 0, 16 and 32, each 16 rows high.
constexpr int32_t test_width = 64;
constexpr int32_t test_height = 48;

std::unique_ptr<frame_pool> new_pool() {
  auto pool = std::make_unique<frame_pool>();
  // Overwrites the whole record after construction, so a pointer or counter that the layout
  // forgets to set shows up as 0xCD bytes instead of passing as a null or a zero.
  std::memset(static_cast<void*>(pool.get()), 0xCD, sizeof(frame_pool));
  return pool;
}

// ---------------------------------------------------------------- layout

// One plane of a laid-out pool, with the bordered block it owns.
struct pool_plane {
  // Address of the first picture sample, which lies inside the block, past the top and left
  // border. It is not the start of the block.
  uintptr_t origin;
  uint32_t level;
  int chroma;
  int sample_bytes;
  uintptr_t block_start;
  uintptr_t block_end;
  // Bytes that must stay clear on either side of the block, in addition to the border the block
  // already contains.
  int64_t margin;
};

pool_plane describe(const void* origin, uint32_t level, int chroma, int sample_bytes, int32_t w,
                    int32_t h) {
  // Works back from the origin to the bordered block. Offsets and sizes are counted in samples, so
  // both are scaled by the sample size: a 16-bit luma plane of 1920x1088 has its origin 31248
  // samples in, so the block starts 62496 bytes earlier and spans 2 * 2186240 = 4372480 bytes.
  pool_plane p{reinterpret_cast<uintptr_t>(origin), level, chroma, sample_bytes, 0, 0, 0};
  p.block_start =
      p.origin - uintptr_t(sample_bytes) * uintptr_t(level_origin_offset(w, level, chroma));
  p.block_end =
      p.block_start + uintptr_t(sample_bytes) * uintptr_t(level_plane_size(w, h, level, chroma));
  // The margin comes from the level-0 pitch whatever the plane's own level, so a coarse plane is
  // held to the same distance as the full-size plane of its kind.
  p.margin = pool_plane_margin(level_pitch(w, 0, chroma), sample_bytes, chroma);
  return p;
}

// Every plane the layout gives out, checking on the way that both records of
// a slot agree and that entries the pool does not fill stay null.
std::vector<pool_plane> pool_planes(const frame_pool& pool, int32_t w, int32_t h,
                                    int encoder_flag) {
  std::vector<pool_plane> out;
  // Only an encoder pool has coarser luma levels in its slots; chroma has level 0 alone in both
  // kinds of pool.
  const int luma_levels = encoder_flag ? 4 : 1;
  const int slots = pool.list.slot_count;
  // Runs over all possible slots, not just those in use, so that the null check also covers the
  // entries past slot_count.
  for (int i = 0; i < max_ref_slots; ++i) {
    const frame_planes& s = pool.slots[i];
    const frame_buffer& b = pool.slot_buffers[i];
    for (int plane = 0; plane < 3; ++plane) {
      for (int level = 0; level < max_levels; ++level) {
        EXPECT_EQ(s.planes[plane][level], b.planes[plane][level]);
        const bool filled = i < slots && (plane == plane_luma ? level < luma_levels : level == 0);
        EXPECT_EQ(s.planes[plane][level] != nullptr, filled) << "slot " << i << " plane " << plane;
        if (filled)
          out.push_back(describe(s.planes[plane][level], uint32_t(level), plane != 0, 2, w, h));
      }
    }
    // The 8-bit planes exist only in the slot_buffers record and only for an encoder. They are
    // described at level 0 with one byte per sample, and it is this sample size that later tells
    // them apart from the 16-bit planes.
    for (uint8_t* p : b.me_luma) {
      EXPECT_EQ(p != nullptr, i < slots && encoder_flag);
      if (p) out.push_back(describe(p, 0, 0, 1, w, h));
    }
    for (auto& chroma : b.me_chroma)
      for (uint8_t* p : chroma) {
        EXPECT_EQ(p != nullptr, i < slots && encoder_flag);
        if (p) out.push_back(describe(p, 0, 1, 1, w, h));
      }
  }
  // The current frame owns one 16-bit plane per component and no coarser levels, even in an
  // encoder pool. These three planes are the + 3 in the expected plane counts.
  for (int plane = 0; plane < 3; ++plane) {
    out.push_back(describe(pool.current.planes[plane][0], 0, plane != 0, 2, w, h));
    for (int level = 1; level < max_levels; ++level)
      EXPECT_EQ(pool.current.planes[plane][level], nullptr);
  }
  return out;
}

// Origins are 64-byte aligned; the blocks keep their margins from each other
// and from both ends of the pool's memory.
void expect_separated_blocks(std::vector<pool_plane> planes, uintptr_t start, uintptr_t end) {
  // With the blocks in address order, comparing each one with its predecessor is enough to rule
  // out an overlap between any two.
  std::sort(planes.begin(), planes.end(),
            [](const pool_plane& a, const pool_plane& b) { return a.block_start < b.block_start; });
  ASSERT_FALSE(planes.empty());
  // The addresses are unsigned, so a block starting before the region wraps around in the
  // subtraction; the cast to a signed type turns that into a negative distance, which fails the
  // comparison.
  EXPECT_GE(int64_t(planes.front().block_start - start), planes.front().margin);
  EXPECT_GE(int64_t(end - planes.back().block_end), planes.back().margin);
  for (size_t i = 0; i < planes.size(); ++i) {
    EXPECT_EQ(planes[i].origin % 64, 0u);
    if (i == 0) continue;
    // This has to hold before the next subtraction, which would wrap if the blocks overlapped.
    // ASSERT leaves the helper here, so later blocks go unchecked after an overlap.
    ASSERT_GT(planes[i].block_start, planes[i - 1].block_end);
    // Neighbours do not share a margin: the distance must cover the margin of the earlier block,
    // the fixed gap and the margin of the later block together.
    EXPECT_GE(int64_t(planes[i].block_start - planes[i - 1].block_end),
              planes[i - 1].margin + plane_gap_bytes + planes[i].margin);
  }
}

TEST(FramePoolLayout, SizeQueryMatchesLayoutAndZeroesEverything) {
  for (int encoder_flag : {0, 1}) {
    for (int slots : {1, 3, 16}) {
      SCOPED_TRACE(::testing::Message() << "encoder " << encoder_flag << " slots " << slots);
      auto pool = new_pool();
      const size_t size = frame_pool_size(pool.get(), test_width, test_height, encoder_flag, slots);
      // A base that is not 64-aligned: the layout rounds it up.
      std::vector<uint8_t> mem(size + 64 + 256, 0xAA);
      // The buffer is larger than the pool needs, so there are 0xAA bytes on both sides of the
      // laid-out region that reveal a write outside it.
      uint8_t* base = mem.data() + 5;
      // Adding 63 and clearing the low six bits gives the next multiple of 64: an address ending
      // in 0x05 becomes one ending in 0x40. The size is measured from this rounded address, not
      // from base.
      const auto aligned = (reinterpret_cast<uintptr_t>(base) + 63) & ~uintptr_t{63};
      uint8_t* end =
          layout_frame_pool(pool.get(), base, test_width, test_height, encoder_flag, slots);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(end) - aligned, size);

      // Indices of the pool's region within mem. Bytes in [lo, hi) must have become zero and every
      // byte outside must still be 0xAA, so one loop checks both missed zeroing and overruns.
      const size_t lo = aligned - reinterpret_cast<uintptr_t>(mem.data());
      const size_t hi = reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(mem.data());
      for (size_t i = 0; i < mem.size(); ++i)
        ASSERT_EQ(mem[i], (i >= lo && i < hi) ? 0 : 0xAA) << i;

      auto planes = pool_planes(*pool, test_width, test_height, encoder_flag);
      // An encoder slot holds 6 planes of 16-bit samples and 24 of 8-bit samples, a decoder slot 3
      // planes. With 3 slots that makes 3 * 30 + 3 = 93 planes for an encoder and 3 * 3 + 3 = 12
      // for a decoder.
      EXPECT_EQ(planes.size(), size_t(slots) * (encoder_flag ? 4 + 16 + 2 + 8 : 3) + 3);
      expect_separated_blocks(planes, aligned, reinterpret_cast<uintptr_t>(end));

      const reference_list& l = pool->list;
      // Luma needs 64 samples plus 32 of border, which is 96 and already a multiple of 32. Chroma
      // needs 32 + 16 = 48, which rounds up to 64.
      EXPECT_EQ(l.luma_pitch, 96u);
      EXPECT_EQ(l.chroma_pitch, 64u);
      EXPECT_EQ(l.width, 64u);
      EXPECT_EQ(l.chroma_width, 32u);
      EXPECT_EQ(l.height, 48u);
      EXPECT_EQ(l.chroma_height, 24u);
      EXPECT_EQ(l.capacity, slots);
      EXPECT_EQ(l.slot_count, slots);
      EXPECT_EQ(l.count, 0);
      // A fresh list refers to the slots in index order, and age 0 marks each of them as free.
      for (int i = 0; i < slots; ++i) {
        EXPECT_EQ(l.refs[i], &pool->slots[i]);
        EXPECT_EQ(l.ref_buffers[i], &pool->slot_buffers[i]);
        EXPECT_EQ(pool->slots[i].age, 0u);
        EXPECT_EQ(pool->slot_buffers[i].level, 0u);
      }
      EXPECT_EQ(get_current_frame(pool.get()), &pool->current);
      EXPECT_EQ(get_reference_list(pool.get()), &pool->list);
    }
  }
}

// A deferred layout writes nothing into the planes' region. A decoder pool
// records it whole for the threads' shares; an encoder pool records nothing:
// the shares of its 16-bit runs zero every byte but the motion-search
// planes' blocks (margins of the 16-bit planes included), and the shares of
// its search runs then leave the region as the immediate layout does.
TEST(FramePoolLayout, DeferredZeroingMatchesTheImmediateLayout) {
  for (int encoder_flag : {0, 1}) {
    for (int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << "encoder " << encoder_flag << " threads " << threads);
      auto pool = new_pool();
      const size_t size = frame_pool_size(pool.get(), test_width, test_height, encoder_flag, 3);
      std::vector<uint8_t> mem(size + 64, 0xAA);
      uint8_t* base = mem.data() + 3;
      uint8_t* end =
          layout_frame_pool(pool.get(), base, test_width, test_height, encoder_flag, 3);
      // The immediate layout provides the reference for both memory and record. The second layout
      // uses the same pool and the same base, so even the pointers must come out identical.
      const std::vector<uint8_t> immediate = mem;
      const frame_pool record = *pool;
      EXPECT_EQ(record.list.search_planes_pending, 0u);

      std::fill(mem.begin(), mem.end(), 0xAA);
      zero_spans spans{};
      // Passing a spans argument is what defers the zeroing. The returned end must not depend on
      // it.
      EXPECT_EQ(
          layout_frame_pool(pool.get(), base, test_width, test_height, encoder_flag, 3, &spans),
          end);
      EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t b) { return b == 0xAA; }));
      EXPECT_EQ(pool->list.search_planes_pending, uint32_t(encoder_flag));
      // The pending flag is the one field allowed to differ. It is cleared in a copy, so the pool
      // itself still carries it when the shares run below.
      frame_pool deferred_record = *pool;
      deferred_record.list.search_planes_pending = 0;
      EXPECT_EQ(std::memcmp(&record, &deferred_record, sizeof record), 0);
      if (!encoder_flag) {
        ASSERT_EQ(spans.count, 1);
        EXPECT_EQ(spans.start[0] + spans.bytes[0], end);
        // The shares run one after another here. Together they must cover the span completely,
        // whatever the thread count, or some 0xAA bytes would survive the comparison with the
        // immediate layout.
        for (int32_t t = 0; t < threads; ++t) zero_thread_share(spans, t, threads);
        EXPECT_EQ(mem, immediate);
        continue;
      }
      EXPECT_EQ(spans.count, 0);
      // First of two passes over an encoder pool: once every thread index has had its turn, the
      // 16-bit planes must be zero while the search planes still hold 0xAA.
      for (int32_t t = 0; t < threads; ++t) zero_pool_share(pool.get(), pool_runs::planes, t, threads);
      const uintptr_t at = reinterpret_cast<uintptr_t>(mem.data());
      for (const pool_plane& p : pool_planes(*pool, test_width, test_height, encoder_flag)) {
        const bool search = p.sample_bytes == 1;
        // The range differs by kind. For a 16-bit plane it is widened by the margin on both sides,
        // since those bytes must be zero by now; for a search plane it is the block alone, because
        // its margins may already have been cleared.
        const uintptr_t from = search ? p.block_start : p.block_start - uintptr_t(p.margin);
        const uintptr_t to = search ? p.block_end : p.block_end + uintptr_t(p.margin);
        for (uintptr_t i = from; i < to; ++i)
          ASSERT_EQ(mem[i - at], search ? 0xAA : 0) << (search ? "search" : "16-bit") << " plane byte " << i - at;
      }
      // By then pictures have moved level-0 planes between the slots and the
      // current frame; the search runs are found all the same.
      swap_current_reference(pool.get());
      for (int32_t t = 0; t < threads; ++t)
        zero_pool_share(pool.get(), pool_runs::search_planes, t, threads);
      // Compares the whole buffer, so it also proves that the two passes left the bytes outside
      // the pool alone.
      EXPECT_EQ(mem, immediate);
    }
  }
}

TEST(FramePoolLayout, LargePictureLayoutFromAddressZero) {
  // Uses the size query alone and allocates no plane memory. The query lays the pool out as if its
  // region began at address 0, so the pointers are plain offsets that can be checked against the
  // range 0 to size. Origins are still non-null, because a margin and a border come before even
  // the first one, and nothing here may dereference them.
  auto pool = new_pool();
  const size_t size = frame_pool_size(pool.get(), 1920, 1088, 1, 16);
  auto planes = pool_planes(*pool, 1920, 1088, 1);
  EXPECT_EQ(planes.size(), 16u * 30 + 3);
  expect_separated_blocks(planes, 0, size);
  EXPECT_EQ(pool->list.luma_pitch, 1952u);
  EXPECT_EQ(pool->list.chroma_pitch, 992u);
}

TEST(FramePoolLayout, SlotCountIsClamped) {
  struct row {
    int32_t asked, used;
  };
  // Requests are brought into the range 1 to 16: 0 and -3 give one slot, 17 and 255 give sixteen.
  const row rows[] = {{0, 1}, {-3, 1}, {1, 1}, {5, 5}, {16, 16}, {17, 16}, {255, 16}};
  for (const row& r : rows) {
    for (int encoder_flag : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "asked " << r.asked << " encoder " << encoder_flag);
      // Two pools are sized, one with the raw request and one with the clamped count. Equal sizes
      // show that the clamp happens before the size is computed, not just when the count is
      // stored.
      auto a = new_pool(), b = new_pool();
      EXPECT_EQ(frame_pool_size(a.get(), test_width, test_height, encoder_flag, r.asked),
                frame_pool_size(b.get(), test_width, test_height, encoder_flag, r.used));
      EXPECT_EQ(a->list.slot_count, r.used);
      EXPECT_EQ(a->list.capacity, r.used);
    }
  }
}

// Fills every interior with samples and extends every border the way the
// codec does; the margins around the blocks must still be zero.
TEST(FramePoolLayout, MarginsStayZeroAfterBorderExtension) {
  for (int encoder_flag : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "encoder " << encoder_flag);
    auto pool = new_pool();
    const size_t size = frame_pool_size(pool.get(), test_width, test_height, encoder_flag, 2);
    std::vector<uint8_t> mem(size + 64, 0xAA);
    uint8_t* end =
        layout_frame_pool(pool.get(), mem.data(), test_width, test_height, encoder_flag, 2);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(mem.data()) + 63) & ~uintptr_t{63};

    std::mt19937 rng(7);
    // One flag per byte of the pool's region, set for bytes inside some plane's block. What stays
    // 0 is margin or gap.
    std::vector<uint8_t> owned(size, 0);
    for (const pool_plane& p : pool_planes(*pool, test_width, test_height, encoder_flag)) {
      const int32_t w = level_width(test_width, p.level, p.chroma);
      const int32_t h = level_height(test_height, p.level, p.chroma);
      const int32_t pitch = level_pitch(test_width, p.level, p.chroma);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // Samples are drawn from 1 to 4095 or 1 to 255 and never equal zero, so a border write
          // that spills into a margin always leaves a visible byte there.
          if (p.sample_bytes == 2)
            reinterpret_cast<int16_t*>(p.origin)[y * pitch + x] = int16_t(1 + rng() % 4095);
          else
            reinterpret_cast<uint8_t*>(p.origin)[y * pitch + x] = uint8_t(1 + rng() % 255);
        }
      auto* o16 = reinterpret_cast<int16_t*>(p.origin);
      auto* o8 = reinterpret_cast<uint8_t*>(p.origin);
      // The sample size has to be tested first: the 8-bit planes are described as level 0 and
      // would otherwise fall through to the 16-bit level-0 routines, which write twice as many
      // bytes.
      if (p.sample_bytes == 1) {
        (p.chroma ? pad_plane8_chroma : pad_plane8_luma)(o8, w, h, pitch, band_whole);
      } else if (p.level > 0) {
        pad_pyramid_plane16(o16, w, h, pitch, band_whole);
      } else if (p.chroma) {
        pad_plane16_chroma(o16, w, h, pitch, band_whole);
      } else {
        // Three thread bands, as the prediction's band extension runs them.
        pad_plane16_luma(o16, w, 16, pitch, band_top);
        // The pointer moves to the first row of the band, and the band argument says which borders
        // belong to it. The last band takes h - 32 rows, so the three calls cover the height
        // exactly once.
        pad_plane16_luma(o16 + 16 * pitch, w, 16, pitch, band_middle);
        pad_plane16_luma(o16 + 32 * pitch, w, h - 32, pitch, band_bottom);
      }
      // Marks the whole block, borders included, since the extension is allowed to write there.
      std::fill(owned.begin() + ptrdiff_t(p.block_start - start),
                owned.begin() + ptrdiff_t(p.block_end - start), 1);
    }
    const uint8_t* s = reinterpret_cast<const uint8_t*>(start);
    ASSERT_EQ(size_t(end - s), size);
    for (size_t i = 0; i < size; ++i)
      if (!owned[i]) {
        ASSERT_EQ(s[i], 0) << "byte " << i << " outside every plane block";
      }
  }
}

// ---------------------------------------------------------------- list

// Runs a sequence of pictures through a pool's list and checks every update
// against an independent model of what the list must hold.
struct list_run {
  std::unique_ptr<frame_pool> pool = new_pool();
  // The index in this vector is the picture number used throughout the model.
  std::vector<int> levels;   // pictures since the last reset
  std::vector<int> slot_of;  // slot that received picture k
  // Picture last placed in each slot, or -1 if there was none. A reset leaves old values behind,
  // which does no harm because a slot is looked up only while it is listed, and by then add has
  // written its entry.
  int picture_of_slot[max_ref_slots];
  int capacity;

  explicit list_run(int cap) : capacity(cap) {
    // Sets up the record with every slot but no memory, which is enough because the list never
    // touches samples. The capacity is lowered afterwards, so the pool may have more slots than
    // the list may use.
    frame_pool_size(pool.get(), test_width, test_height, 0, max_ref_slots);
    set_reference_capacity(pool.get(), cap);
    std::fill(std::begin(picture_of_slot), std::end(picture_of_slot), -1);
  }
  void reset() {
    reset_reference_list(pool.get());
    levels.clear();
    slot_of.clear();
  }
  // Valid only for pointers into this pool's slots array, because the index is a pointer
  // difference.
  int slot_index(const frame_planes* p) const { return int(p - pool->slots); }

  // The list that must follow the last picture of `levels`: the head, then the
  // newest earlier picture of each level 3, 2, 1, then the newest earlier
  // level-0 pictures that still fit; nothing when the kept ones do not fit.
  std::optional<std::vector<int>> model() const {
    // For capacity 5 and the 17 levels of long_run, n is 16. The scan finds picture 0 at level 3,
    // 8 at level 2 and 12 at level 1, and one level-0 picture still fits, giving 16, 0, 8, 12, 15.
    const int n = int(levels.size()) - 1;
    std::vector<int> list{n};
    // Returns before the kept pictures are gathered, so with capacity 1 a picture is never
    // refused.
    if (capacity == 1) return list;
    for (int h = 3; h >= 1; --h)
      for (int k = n - 1; k >= 0; --k)
        if (levels[k] == h) {
          list.push_back(k);
          break;
        }
    // Kept pictures are not dropped to make room. With capacity 2 and levels 3, 2, 0 the last
    // picture would need three entries: itself, picture 0 and picture 1.
    if (int(list.size()) > capacity) return std::nullopt;
    for (int k = n - 1; k >= 0 && int(list.size()) < capacity; --k)
      if (levels[k] == 0) list.push_back(k);
    return list;
  }

  std::vector<int> listed() const {
    std::vector<int> out;
    for (int i = 0; i < pool->list.count; ++i)
      out.push_back(picture_of_slot[slot_index(pool->list.refs[i])]);
    return out;
  }

  int add(int level) {
    // The model needs the new picture included before it is asked. After a refusal the level stays
    // in the vector although no slot was assigned, so the run must be reset before more pictures
    // are added.
    levels.push_back(level);
    const auto expected = model();
    const int result = update_reference_list(pool.get(), uint32_t(level));
    const reference_list& l = pool->list;
    EXPECT_LE(l.count, l.capacity);
    // Refusals are checked in both directions: the pool may refuse only what the model cannot fit,
    // and must refuse everything the model cannot fit.
    if (result != 0) {
      EXPECT_FALSE(expected.has_value()) << "update refused a picture that fits";
      return result;
    }
    if (!expected) {
      ADD_FAILURE() << "update placed a picture that cannot fit";
      return result;
    }
    const int n = int(levels.size()) - 1;
    // An accepted picture is the head of the list, so refs[0] tells which slot it went into. The
    // slot must be recorded before listed() translates slots back to picture numbers.
    const int slot = slot_index(l.refs[0]);
    slot_of.push_back(slot);
    picture_of_slot[slot] = n;
    EXPECT_EQ(listed(), *expected);
    check_records();
    return result;
  }

  void check_records() const {
    const reference_list& l = pool->list;
    const int n = int(levels.size()) - 1;
    std::set<int> seen;
    // Runs to the capacity, not the count: the entries after the listed ones are the free slots.
    // Together they must name each of the first capacity slots exactly once, or a slot would be
    // lost or handed out twice.
    for (int i = 0; i < l.capacity; ++i) {
      const int s = slot_index(l.refs[i]);
      ASSERT_GE(s, 0);
      ASSERT_LT(s, l.capacity);
      EXPECT_TRUE(seen.insert(s).second) << "slot " << s << " listed twice";
      EXPECT_EQ(l.ref_buffers[i], &pool->slot_buffers[s]);
      const frame_planes& p = pool->slots[s];
      const frame_buffer& b = pool->slot_buffers[s];
      EXPECT_EQ(p.age, b.age);
      EXPECT_EQ(p.level, b.level);
      if (i >= l.count) {
        EXPECT_EQ(p.age, 0u) << "free slot aged";
        continue;
      }
      const int k = picture_of_slot[s];
      EXPECT_EQ(p.level, uint32_t(levels[k]));
      // The newest picture has age 1 and each update adds one, up to 255. After 301 pictures,
      // picture 0 would be 301 updates old and reports 255.
      EXPECT_EQ(p.age, uint32_t(std::min(255, n - k + 1)));
      EXPECT_EQ(l.ages[i], p.age);
    }
    EXPECT_EQ(l.listed_count, uint32_t(l.count));
  }
};

TEST(ReferenceList, Examples) {
  struct row {
    const char* what;
    int capacity;
    std::vector<int> levels;
    int result;                   // of the last update
    std::vector<int> pictures;    // list order after it (pictures numbered from 0)
    std::vector<int> levels_out;  // their levels
    // -1 means that the row makes no claim about the slot.
    int reuses_slot_of;           // the last picture went into this picture's slot
  };
  const std::vector<int> long_run{3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3};
  std::vector<int> long_run_more = long_run;
  long_run_more.push_back(0);
  std::vector<int> saturating{3};
  // One level-3 picture followed by 300 level-0 pictures, which takes the first one well past age
  // 255 while it stays listed as the kept level-3 picture.
  saturating.resize(301, 0);
  const row rows[] = {
      {"kept pictures of every level", 5, long_run, 0, {16, 0, 8, 12, 15}, {3, 3, 2, 1, 0}, -1},
      {"the head replaces the kept level-3 picture",
       5,
       long_run_more,
       0,
       {17, 16, 8, 12, 15},
       {0, 3, 2, 1, 0},
       0},
      {"capacity 1 reuses slot 0", 1, {3, 0, 2, 1, 0}, 0, {4}, {0}, 0},
      {"level-0 head leaves a list of kept pictures",
       4,
       {1, 2, 3, 0, 0},
       0,
       {4, 2, 1, 0},
       {0, 3, 2, 1},
       3},
      {"level-2 head does not fit", 2, {3, 2, 0}, 1, {}, {}, -1},
      {"level-0 pictures newest first",
       16,
       std::vector<int>(20, 0),
       0,
       {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4},
       std::vector<int>(16, 0),
       3},
      {"oldest level-0 picture makes room", 3, {0, 0, 0, 1, 0}, 0, {4, 3, 2}, {0, 1, 0}, 1},
      {"a kept picture of the same level is replaced", 3, {3, 3, 3}, 0, {2, 1}, {3, 3}, 0},
      {"ages saturate at 255", 2, saturating, 0, {300, 0}, {0, 3}, 299},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    list_run run(r.capacity);
    int result = 0;
    for (int v : r.levels) result = run.add(v);
    EXPECT_EQ(result, r.result);
    if (r.result != 0) continue;
    EXPECT_EQ(run.listed(), r.pictures);
    std::vector<int> lv;
    for (int i = 0; i < run.pool->list.count; ++i) lv.push_back(int(run.pool->list.refs[i]->level));
    EXPECT_EQ(lv, r.levels_out);
    if (r.reuses_slot_of >= 0) {
      // In the row with twenty level-0 pictures, the list before the last update holds 18 down to
      // 3. Picture 19 pushes out picture 3, so it must take over that picture's slot.
      EXPECT_EQ(run.slot_of.back(), run.slot_of[size_t(r.reuses_slot_of)]);
    }
  }
}

TEST(ReferenceList, RandomSequencesKeepTheInvariant) {
  std::mt19937 rng(20261217);
  int refusals = 0, saturated = 0;
  for (int seq = 0; seq < 300; ++seq) {
    const int capacity = 1 + int(rng() % 16);
    // Per sequence weights for levels 0..3, some of them zero.
    int weight[4];
    for (int& w : weight) w = int(rng() % 4) ? int(rng() % 10) : 0;
    // Keeps level 0 possible in every sequence and stops all four weights from being zero, which
    // would leave nothing to draw from.
    weight[0] += 1;
    std::discrete_distribution<int> pick(std::begin(weight), std::end(weight));
    SCOPED_TRACE(::testing::Message() << "sequence " << seq << " capacity " << capacity);
    list_run run(capacity);
    for (int step = 0; step < 400; ++step) {
      if (run.add(pick(rng)) != 0) {
        run.reset();  // a sequence that does not fit its capacity
        ++refusals;
      }
      // Stops at the first failing step, since one wrong list would make the steps after it fail
      // as well.
      if (::testing::Test::HasFailure()) return;
      // The count is zero right after a reset, so it is tested before being used to index the last
      // listed age.
      saturated += run.pool->list.count > 0 && run.pool->list.ages[run.pool->list.count - 1] == 255;
    }
  }
  // The sequences reach both rare paths.
  EXPECT_GT(refusals, 0);
  EXPECT_GT(saturated, 0);
}

TEST(ReferenceList, LevelAboveThreeIsRefused) {
  list_run run(4);
  run.add(0);
  // Calls the pool directly, because the model knows only levels 0 to 3. A refusal must leave the
  // list as it was: an accepted update would have raised the age of the first picture to 2.
  EXPECT_EQ(update_reference_list(run.pool.get(), 4), 1);
  EXPECT_EQ(run.pool->list.count, 1);
  EXPECT_EQ(run.pool->list.refs[0]->age, 1u);
}

TEST(ReferenceList, ResetKeepsLastAgesUntilTheNextUpdate) {
  list_run run(4);
  for (int v : {3, 0, 0}) run.add(v);
  const reference_list& l = run.pool->list;
  reset_reference_list(run.pool.get());
  EXPECT_EQ(l.count, 0);
  EXPECT_EQ(l.listed_count, 3u);
  // Ages follow list order, not picture order: the kept level-3 picture, three updates old, stands
  // before the newer level-0 picture of age 2.
  EXPECT_EQ(l.ages[0], 1u);  // the list was 2, 0, 1 (pictures newest first)
  EXPECT_EQ(l.ages[1], 3u);
  EXPECT_EQ(l.ages[2], 2u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(l.refs[i], &run.pool->slots[i]);
    EXPECT_EQ(run.pool->slots[i].age, 0u);
    EXPECT_EQ(run.pool->slot_buffers[i].level, 0u);
  }
  // After a reset the key frame takes slot 0.
  EXPECT_EQ(update_reference_list(run.pool.get(), 3), 0);
  EXPECT_EQ(l.refs[0], &run.pool->slots[0]);
  EXPECT_EQ(l.listed_count, 1u);
}

TEST(ReferenceList, CapacityFollowsTheStreamWithinTheSlots) {
  auto pool = new_pool();
  frame_pool_size(pool.get(), test_width, test_height, 0, 6);
  struct row {
    int32_t asked, used;
  };
  for (const row r : {row{0, 1}, row{4, 4}, row{6, 6}, row{16, 6}, row{-1, 1}}) {
    // Puts a picture in the list first, so the count of 0 checked below shows that setting the
    // capacity empties the list.
    update_reference_list(pool.get(), 0);
    set_reference_capacity(pool.get(), r.asked);
    EXPECT_EQ(pool->list.capacity, r.used);
    EXPECT_EQ(pool->list.count, 0);
  }
}

// Only pointers move: across swaps and updates the level-0 planes of the slots
// and the current frame stay one set, and each slot's second record keeps up.
TEST(ReferenceList, SwapMovesOnlyLevelZeroPointers) {
  auto pool = new_pool();
  frame_pool_size(pool.get(), test_width, test_height, 1, 5);
  auto level0_set = [&] {
    // A multiset, so a pointer that appears twice while another is lost is noticed. It holds 5 * 3
    // slot planes and 3 current planes, 18 in all.
    std::multiset<const void*> s;
    for (int i = 0; i < 5; ++i)
      for (int p = 0; p < 3; ++p) s.insert(pool->slots[i].planes[p][0]);
    for (int p = 0; p < 3; ++p) s.insert(pool->current.planes[p][0]);
    return s;
  };
  const auto before = level0_set();
  std::vector<const void*> coarse;
  // The level-1 luma pointers must stay with their slots through every swap, so they are
  // remembered by slot index.
  for (int i = 0; i < 5; ++i) coarse.push_back(pool->slots[i].planes[0][1]);

  std::mt19937 rng(3);
  for (int frame = 0; frame < 200; ++frame) {
    // Taken before the update, which may reorder refs. The pointer goes on naming the same slot,
    // while the two copies below preserve the values from before the swap.
    frame_planes* head = pool->list.refs[0];
    const frame_planes old_current = pool->current;
    const frame_planes old_head = *head;
    swap_current_reference(pool.get());
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(head->planes[p][0], old_current.planes[p][0]);
      EXPECT_EQ(pool->current.planes[p][0], old_head.planes[p][0]);
    }
    // Age and level describe the slot and stay in place; only the plane pointers change sides.
    EXPECT_EQ(head->age, old_head.age);
    EXPECT_EQ(head->level, old_head.level);
    if (frame % 50 == 0) reset_reference_list(pool.get());
    if (update_reference_list(pool.get(), uint32_t(rng() % 4)) != 0)
      reset_reference_list(pool.get());
    EXPECT_EQ(level0_set(), before);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(pool->slots[i].planes[0][1], coarse[size_t(i)]);
      for (int p = 0; p < 3; ++p)
        EXPECT_EQ(pool->slots[i].planes[p][0], pool->slot_buffers[i].planes[p][0]);
    }
  }
}

}  // namespace
}  // namespace vuk
