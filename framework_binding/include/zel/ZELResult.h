// ZELResult_20_2: the kernel's result value: a code and shared data (message table and id, parameters,
// an inner result that forms a chain). Code 0 is success.
//
// Ownership: a result is a value; copies share one counted data handle and each writer copies it first,
// so no holder sees another's change. Threads: distinct results sharing data may be used from any threads;
// one result is not to be changed by two threads at once. Errors: only marshaller_extract raises.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <unicode/unistr.h>

#include "zel/ZELAny.h"
#include "zel/ZELKernelExport.h"
#include "zel/ZELMarshaller.h"
#include "zel/ZELSequence.h"

namespace ZEL {

class ResultData;

class ZEL_KERNEL_API ZELResult_20_2 {
public:
    /// Bound on the chains that marshaller_extract accepts.
    static constexpr uint32_t kMaxChainLength = 4096;

    /// Success without data.
    ZELResult_20_2();
    ZELResult_20_2(int32_t code, int32_t tableId, int32_t messageId);
    /// Copies share the data handle.
    ZELResult_20_2(const ZELResult_20_2& other);
    ZELResult_20_2(ZELResult_20_2&& other) noexcept;
    ZELResult_20_2& operator=(const ZELResult_20_2& other);
    ZELResult_20_2& operator=(ZELResult_20_2&& other) noexcept;
    ~ZELResult_20_2();

    bool isOk() const { return code_ == 0; }
    int32_t getCode() const { return code_; }
    void setCode(int32_t code) { code_ = code; }
    int32_t getMessageID() const;
    int32_t getTableID() const;

    /// Writers copy shared data first, so other holders keep what they had.
    void addParam(int32_t value);
    void addParam(uint64_t value);
    void addParam(const icu::UnicodeString& value);
    void addParam(const std::string& value);
    void addParam(const char* text);
    ZELSequence<ZELAny_20_2> getParams() const;

    bool hasInnerZELResult() const;
    /// False, with out untouched, when there is none.
    bool getInnerZELResult(ZELResult_20_2& out) const;
    /// mode 0: inner becomes the direct inner result (an empty, successful inner removes it).
    /// mode 1: inner, with its chain, goes to the end of this chain; a success without a chain becomes
    /// inner itself. depth > 0 bounds the entries of the resulting chain (the rest of inner is dropped);
    /// depth <= 0 leaves it unbounded.
    void setInnerZELResult(const ZELResult_20_2& inner, int32_t mode, int32_t depth);

    /// Same code, table, message, parameters and inner chain.
    bool equals(const ZELResult_20_2& other) const;

    /// The message text from the registered message tables with the parameters filled in. indent: blanks
    /// before each line; wholeChain 1: one line per entry of the chain while its code is not 0, joined by
    /// "\n"; 0: this entry only. A line is "<indent blanks><text>"; an unknown table or
    /// message gives the text "message <message id> of table <table id>" and " [p1, p2, ...]" when there
    /// are parameters. Numbers print in decimal, strings as they are. A success is "<indent blanks>success".
    std::string toString(int32_t indent, int32_t wholeChain) const;
    icu::UnicodeString toUString(int32_t indent, int32_t wholeChain) const;

    void marshaller_insert(ZELMarshaller_20_2& stream) const;
    /// Raises ZELSystemException_20 (kMarshalReadError) on truncated or malformed data.
    void marshaller_extract(const ZELMarshaller_20_2& stream, ZELReadPosition& position);

    /// The shared data handle and its count of holders, for tests.
    const void* dataHandle() const { return data_; }
    int32_t dataReferenceCount() const;

private:
    void detachData();

    int32_t code_ = 0;
    ResultData* data_ = nullptr;
};

namespace Kernel {
/// Message tables known to the kernel, so that results can print their texts. A text may refer to the
/// parameters as %1 to %9.
ZEL_KERNEL_API void registerMessageTable_20_2(int32_t tableId, const std::string& name,
                                              const std::map<int32_t, std::string>& messages);
/// 0 when no table of that name is registered.
ZEL_KERNEL_API int32_t findMessageTable_20_2(const std::string& name);
ZEL_KERNEL_API void unregisterMessageTable_20_2(int32_t tableId);
}  // namespace Kernel

}  // namespace ZEL
