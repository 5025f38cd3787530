// Foundation benchmarks: smart pointers, narrowing, sequences and the marshaller, each timed against a
// standard baseline doing the same work, interleaved in one run and reported as a ratio with its target.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Compare.h"

#include "zel/ZELMarshaller.h"
#include "zel/ZELSequence.h"
#include "zel/ZELSmartPointer.h"

namespace ZELBench {

// The protected, non-virtual destructor stops code outside the hierarchy from deleting through the
// interface pointer, so a holder has to end its use with releaseReference.
class IAlphaInterface : public ZEL::ZELIServiceInterface {
public:
    virtual int alpha() = 0;

protected:
    ~IAlphaInterface() = default;
};

class IBetaInterface : public ZEL::ZELIServiceInterface {
public:
    virtual int beta() = 0;

protected:
    ~IBetaInterface() = default;
};

}  // namespace ZELBench

// These stand at global scope and ahead of kInterfaceRows, which reads ZELInterfaceInfo<...>::id
// in a constant expression.
ZEL_INTERFACE_INFO(ZELBench::IAlphaInterface, "ZEL.Bench.IAlpha");
ZEL_INTERFACE_INFO(ZELBench::IBetaInterface, "ZEL.Bench.IBeta");

namespace {

using ZELBench::IAlphaInterface;
using ZELBench::IBetaInterface;

// An object with two interfaces, counted like the services are: relaxed increments, an acquire-release
// decrement that alone decides the last release; its look-up is a table of rows, as the skeletons have.
class BenchObject final : public IAlphaInterface, public IBetaInterface {
public:
    // Relaxed is enough because taking a reference publishes no data; the ordering that
    // destruction needs sits in the decrement.
    void addReference() override { references_.fetch_add(1, std::memory_order_relaxed); }
    void releaseReference(void** status) override {
        *status = nullptr;
        // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
        // reference. Acquire-release makes the other threads' earlier writes visible before the
        // delete. The object may be gone after this line, so no member can be touched below it,
        // and *status is written first.
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t getInterface(const ZEL::ZELUUID& id, void** out) override;
    std::string getImplementationName() override { return "BenchObject"; }
    int64_t getInstanceID() override { return 1; }
    int alpha() override { return 1; }
    int beta() override { return 2; }

private:
    // Private, so the object has to live on the heap and end through releaseReference; a local
    // BenchObject would not compile.
    ~BenchObject() = default;

    // A new object starts with no owner. The first holder takes the count from 0 to 1, and its
    // release then sees 1 and deletes. A release without a matching addReference would move 0 to
    // -1 and free nothing.
    std::atomic<int32_t> references_{0};
};

struct InterfaceRow {
    ZEL::ZELUUID id;
    // A function for each row, because the two interface bases lie at different addresses within
    // the object. The pointer must become the exact interface type before it turns into void*,
    // which can no longer be adjusted.
    void* (*cast)(BenchObject*);
};
// Both interfaces derive non-virtually from ZELIServiceInterface, so the object holds two such
// bases and a direct conversion would be ambiguous. The first row settles it by going through
// IAlphaInterface. Rows are searched in order, so finding IBetaInterface, the last one, takes
// three id comparisons.
constexpr InterfaceRow kInterfaceRows[] = {
    {ZEL::uuidFromDottedName("ZEL.ZELIService"),
     [](BenchObject* o) -> void* { return static_cast<IAlphaInterface*>(o); }},
    {ZEL::ZELInterfaceInfo<IAlphaInterface>::id,
     [](BenchObject* o) -> void* { return static_cast<IAlphaInterface*>(o); }},
    {ZEL::ZELInterfaceInfo<IBetaInterface>::id,
     [](BenchObject* o) -> void* { return static_cast<IBetaInterface*>(o); }},
};

// Returns 0 with *out set, or 1 with *out left as it was. No reference is added here, so a caller
// that keeps the pointer has to take its own.
int32_t BenchObject::getInterface(const ZEL::ZELUUID& id, void** out) {
    for (const InterfaceRow& row : kInterfaceRows) {
        if (row.id == id) {
            *out = row.cast(this);
            return 0;
        }
    }
    return 1;
}

struct Plain {
    int64_t value = 1;
};

// Each call builds and destroys one copy, which is one increment and one decrement. The sources
// outlive the loops, so no count reaches zero and no deletion is timed.
void SmartPointerCopy_vs_SharedPtrCopy(benchmark::State& state) {
    auto* object = new BenchObject();
    const ZEL::ZELSmartPointer<IAlphaInterface> source(static_cast<IAlphaInterface*>(object));
    const std::shared_ptr<Plain> baselineSource = std::make_shared<Plain>();
    ZELBench::comparePair(
        state, "smart-pointer copy / shared_ptr copy", 1.5, false,
        [&] {
            ZEL::ZELSmartPointer<IAlphaInterface> copy(source);
            benchmark::DoNotOptimize(copy);
        },
        [&] {
            std::shared_ptr<Plain> copy(baselineSource);
            benchmark::DoNotOptimize(copy);
        });
}
// Manual time is needed because comparePair runs both sides in every iteration but reports the
// measured side's time alone through SetIterationTime.
BENCHMARK(SmartPointerCopy_vs_SharedPtrCopy)->UseManualTime();

// Both sides take and give back one reference; only the way to the second interface differs.
void NarrowingCast_vs_DynamicCrossCast(benchmark::State& state) {
    auto* object = new BenchObject();
    const ZEL::ZELIService root(ZEL::ZELSmartPointer<IAlphaInterface>(static_cast<IAlphaInterface*>(object)));
    // A borrowed pointer without a reference of its own; it stays valid because root outlives both
    // lambdas.
    IAlphaInterface* alpha = object;
    // The comparison is strict, so a ratio of exactly 1.0 counts as missed.
    ZELBench::comparePair(
        state, "narrowing getInterface / dynamic_cast cross-cast", 1.0, true,
        [&] {
            const ZEL::ZELIService* from = &root;
            // Hides where the pointer came from, so the compiler cannot settle the look-up in
            // advance from the known object. The baseline does the same before its dynamic_cast.
            benchmark::DoNotOptimize(from);
            ZEL::ZELSmartPointer<IBetaInterface> beta(*from);
            benchmark::DoNotOptimize(beta.iface);
        },
        [&] {
            IAlphaInterface* from = alpha;
            benchmark::DoNotOptimize(from);
            // Not checked for null: the object is a BenchObject, which has both interfaces, so the
            // cast succeeds.
            IBetaInterface* beta = dynamic_cast<IBetaInterface*>(from);
            beta->addReference();
            benchmark::DoNotOptimize(beta);
            ZEL::releaseInterface(beta);
        });
}
BENCHMARK(NarrowingCast_vs_DynamicCrossCast)->UseManualTime();

void SharedSequenceCopy_vs_SharedPtrCopy(benchmark::State& state) {
    ZEL::ZELSequence<int64_t> source;
    for (int64_t i = 0; i < 16; ++i) source.append(i);
    const std::shared_ptr<std::vector<int64_t>> baselineSource =
        std::make_shared<std::vector<int64_t>>(16, int64_t{1});
    ZELBench::comparePair(
        state, "shared sequence copy / shared_ptr copy", 1.5, false,
        [&] {
            ZEL::ZELSequence<int64_t> copy(source);
            benchmark::DoNotOptimize(copy);
        },
        [&] {
            std::shared_ptr<std::vector<int64_t>> copy(baselineSource);
            benchmark::DoNotOptimize(copy);
        });
}
BENCHMARK(SharedSequenceCopy_vs_SharedPtrCopy)->UseManualTime();

// Copy then write: the sequence shares, then detaches its 1000 elements; the baseline copies the same
// elements into a vector. Both read the one source: the copies of both sides land at the same address, and
// two sources at different offsets from it would slow one side's copy by address aliasing, not by its work.
void CopyOnWriteDetach_vs_VectorCopy(benchmark::State& state) {
    ZEL::ZELSequence<int64_t> source;
    for (int64_t i = 0; i < 1000; ++i) source.append(i * 3);
    // Taken after the last append, since growing could move the elements. The range relies on
    // contiguous storage and on source staying unchanged while the baseline reads it.
    const int64_t* const first = &*source.begin();
    const int64_t* const last = first + source.size();
    ZELBench::comparePair(
        state, "copy-on-write detach of 1000 int64 / vector copy", 1.3, false,
        [&] {
            ZEL::ZELSequence<int64_t> copy(source);
            // source still holds the shared block at this point, so the detach has to copy the
            // elements.
            copy.detach();
            benchmark::DoNotOptimize(copy.block());
            // Makes the compiler treat the copied elements as read; otherwise it could drop stores
            // into memory that is about to be freed.
            benchmark::ClobberMemory();
        },
        [&] {
            std::vector<int64_t> copy(first, last);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
}
BENCHMARK(CopyOnWriteDetach_vs_VectorCopy)->UseManualTime();

// The values used below encode in PlainWriter to 4 + 4 + 8 + 8 + (4 + 20) + 1 + 1 = 50 bytes,
// which fits its first reservation of 128.
struct Record {
    int32_t first = 0;
    int32_t second = 0;
    uint64_t third = 0;
    uint64_t fourth = 0;
    std::string text;
    bool fifth = false;
    bool sixth = false;
};

// The marshaller's encoding written and read with memcpy: little-endian fields, strings as a uint32
// length and their bytes, every read bounds-checked, bools refused unless 0 or 1.
class PlainWriter {
public:
    // The argument's type fixes the encoded width, so callers must pass exactly the type that the
    // reader will ask for.
    template <class U>
    void put(U value) {
        static_assert(std::endian::native == std::endian::little);
        append(&value, sizeof value);
    }
    void putString(const std::string& value) {
        put(static_cast<uint32_t>(value.size()));
        append(value.data(), value.size());
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    // Grows as the marshaller does: 128 bytes at first, then doubling.
    void append(const void* data, std::size_t size) {
        // Subtracting from the capacity cannot wrap, as the size never exceeds it. With 120 bytes
        // held in 128, appending 20 exceeds the 8 left and reserves max(140, 128, 256) = 256.
        if (size > bytes_.capacity() - bytes_.size())
            bytes_.reserve(std::max({bytes_.size() + size, std::size_t{128}, 2 * bytes_.capacity()}));
        const auto* first = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + size);
    }
    std::vector<uint8_t> bytes_;
};

// Borrows the writer's bytes without copying them, so the vector must outlive the reader and must
// not grow meanwhile.
class PlainReader {
public:
    explicit PlainReader(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}
    template <class U>
    U get() {
        U value;
        // memcpy works at any offset, whereas reading through a cast pointer would need an aligned
        // address. U must be trivially copyable.
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    bool getBool() {
        // Read as a byte first, because a bool holding anything but 0 or 1 would be undefined
        // behaviour.
        const uint8_t value = *take(1);
        if (value > 1) throw std::runtime_error("bad bool");
        return value == 1;
    }
    std::string getString() {
        const uint32_t length = get<uint32_t>();
        // take checks the length before the string allocates, so an overlong length throws instead
        // of requesting that much memory. A length of 0 gives an empty string.
        return std::string(reinterpret_cast<const char*>(take(length)), length);
    }

private:
    const uint8_t* take(std::size_t size) {
        // offset_ never passes size_, so the subtraction cannot wrap, while offset_ + size could.
        // At offset 49 of 50 bytes, a request for 4 throws and leaves offset_ unchanged.
        if (size > size_ - offset_) throw std::runtime_error("truncated");
        const uint8_t* here = data_ + offset_;
        offset_ += size;
        return here;
    }
    const uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

void MarshalRecord_vs_PlainMemcpy(benchmark::State& state) {
    Record record;
    record.first = -17;
    record.second = 4242;
    record.third = 0x0123456789abcdefULL;
    record.fourth = 99;
    // Twenty characters exceed the 15 that libstdc++ stores inside the string, so reading the text
    // back includes an allocation.
    record.text = "twenty characters!!!";
    record.fifth = true;
    record.sixth = false;
    const Record* input = &record;
    ZELBench::comparePair(
        state, "marshaller write+read / memcpy write+read", 3.0, false,
        [&] {
            // Makes the record opaque in each call, so its constant fields cannot be folded into
            // the encoding.
            benchmark::DoNotOptimize(input);
            ZEL::ZELMarshaller_20_2 stream;
            stream.writeInt32(input->first);
            stream.writeInt32(input->second);
            stream.writeUInt64(input->third);
            stream.writeUInt64(input->fourth);
            stream.writeString(input->text);
            stream.writeBool(input->fifth);
            stream.writeBool(input->sixth);
            ZEL::ZELReadPosition position = stream.beginRead();
            Record out;
            out.first = stream.readInt32(position);
            out.second = stream.readInt32(position);
            out.third = stream.readUInt64(position);
            out.fourth = stream.readUInt64(position);
            out.text = stream.readString(position);
            out.fifth = stream.readBool(position);
            out.sixth = stream.readBool(position);
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(input);
            PlainWriter writer;
            writer.put(input->first);
            writer.put(input->second);
            writer.put(input->third);
            writer.put(input->fourth);
            writer.putString(input->text);
            writer.put(static_cast<uint8_t>(input->fifth ? 1 : 0));
            writer.put(static_cast<uint8_t>(input->sixth ? 1 : 0));
            // Created after the last put, because the reader keeps the data pointer and size as
            // they are now.
            PlainReader reader(writer.bytes());
            Record out;
            out.first = reader.get<int32_t>();
            out.second = reader.get<int32_t>();
            out.third = reader.get<uint64_t>();
            out.fourth = reader.get<uint64_t>();
            out.text = reader.getString();
            out.fifth = reader.getBool();
            out.sixth = reader.getBool();
            benchmark::DoNotOptimize(out);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(MarshalRecord_vs_PlainMemcpy)->UseManualTime();

}  // namespace

// An unknown argument ends the program with 1 before any benchmark runs. Outcomes are printed
// after the run that fills them, so a benchmark left out by a filter has no line. A missed target
// shows in the text but does not change the exit code.
int main(int argc, char** argv) {
    if (!ZELBench::runSpecifiedBenchmarks(argc, argv)) return 1;
    ZELBench::printOutcomes();
    benchmark::Shutdown();
    return 0;
}
