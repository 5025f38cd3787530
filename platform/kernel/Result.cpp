// ZELResult_20_2: shared, copy-on-write result data, inner-result chains, texts, marshalling; the
// registry of message tables.
//
// A chain is a list of nodes: the result's own data, then the data of its inner result, and so on. Nodes
// are shared between results and written only by a holder that owns them alone, so writers copy every
// shared node on the path they change. Chains are walked, copied and destroyed with loops, never with
// recursion, so their length is bounded by memory only.
//
// Text of one entry: "<indent blanks><text>", where text is the message of the entry's
// table and message id with %1 to %9 replaced by the parameters 1 to 9; an unknown table or message
// gives "message <message id> of table <table id>" followed by " [p1, p2, ...]" when there are
// parameters. Parameters print as their values: numbers in decimal, bools as true or false, strings as
// they are; other types as "<type name>". A success prints "<indent blanks>success". With wholeChain 1 the
// entries of the chain, while their code is not 0, are joined by "\n".
//
// Marshalled form: uint32 entry count (1 to kMaxChainLength), then per entry: int32 code, bool "has
// data", and with data int32 table id, int32 message id and the parameters (ZELMarshaller_insert). Each
// entry but the last is the inner result of the one before; an entry without data ends the chain.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "KernelDetail.h"
#include "zel/ZELException.h"
#include "zel/ZELResult.h"

namespace ZEL {

class ResultData {
public:
    int32_t tableId = 0;
    int32_t messageId = 0;
    ZELSequence<ZELAny_20_2> params;
    // The inner result: its code and its data (null for a result that has only a code).
    bool hasInner = false;
    int32_t innerCode = 0;
    ResultData* innerData = nullptr;  // holds one reference
    std::atomic<int32_t> references{1};
};

namespace {

// Raised by a setInnerZELResult mode that the kernel does not know.
constexpr int32_t kResultArgumentError = 2020000003;

void share(ResultData* data) {
    if (data != nullptr) data->references.fetch_add(1, std::memory_order_relaxed);
}

// Gives back one reference; the last one frees the node and goes on down the chain.
void releaseChain(ResultData* data) {
    while (data != nullptr) {
        if (data->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        ResultData* next = std::exchange(data->innerData, nullptr);
        delete data;
        data = next;
    }
}

// A node of its own with the same content; the inner chain is shared.
ResultData* copyNode(const ResultData& source) {
    auto* copy = new ResultData();
    copy->tableId = source.tableId;
    copy->messageId = source.messageId;
    copy->params = source.params;
    copy->hasInner = source.hasInner;
    copy->innerCode = source.innerCode;
    copy->innerData = source.innerData;
    share(copy->innerData);
    return copy;
}

// A node that only the caller holds: data itself when it is not shared, else a copy. The caller's
// reference on data goes with it.
ResultData* ownNode(ResultData* data) {
    if (data->references.load(std::memory_order_acquire) == 1) return data;
    ResultData* copy = copyNode(*data);
    // The copy shares the inner chain before the old node is let go, so the chain cannot vanish under it.
    releaseChain(data);
    return copy;
}

// A link to a chain: the code of its first entry and that entry's data, with one reference.
struct Link {
    int32_t code = 0;
    ResultData* data = nullptr;
};

bool isBlankData(const ResultData* data) {
    return data == nullptr ||
           (data->tableId == 0 && data->messageId == 0 && data->params.empty() && !data->hasInner);
}

// Number of entries of the chain that starts with (code, data), counted up to limit + 1.
int64_t countEntries(const ResultData* data, int64_t limit) {
    int64_t count = 1;
    while (data != nullptr && data->hasInner && count <= limit) {
        ++count;
        data = data->innerData;
    }
    return count;
}

// The chain (code, data) bounded to limit entries (limit <= 0: unbounded). Within the bound the chain is
// shared; beyond it the kept entries are copied and the last copy has no inner result.
Link boundedLink(int32_t code, ResultData* data, int64_t limit) {
    if (limit <= 0 || countEntries(data, limit) <= limit) {
        share(data);
        return Link{code, data};
    }
    Link head{code, nullptr};
    ResultData** slot = &head.data;
    const ResultData* source = data;
    for (int64_t kept = 1; source != nullptr; ++kept) {
        auto* copy = new ResultData();
        copy->tableId = source->tableId;
        copy->messageId = source->messageId;
        copy->params = source->params;
        *slot = copy;
        if (kept == limit || !source->hasInner) break;
        copy->hasInner = true;
        copy->innerCode = source->innerCode;
        slot = &copy->innerData;
        source = source->innerData;
    }
    return head;
}

// Parameters as text. A payload that cannot be read is shown, never raised: texts are made on error
// paths.
std::string paramText(const ZELAny_20_2& value) {
    if (!value.hasReadablePayload()) return "<" + value.getTypeDesc() + ">";
    const ZELTypeCode_20_2& type = value.typeCode;
    const ZELMarshaller_20_2& stream = *value.stream;
    ZELReadPosition position = stream.beginRead();
    auto floating = [](double number) {
        char text[64];
        auto written = std::to_chars(text, text + sizeof text, number);
        return std::string(text, written.ptr);
    };
    try {
        if (type.equals(getTC_ZEL_ZELString_20_2())) return stream.readString(position);
        if (type.equals(getTC_ZEL_ZELUString_20_2())) {
            std::string text;
            stream.readUString(position).toUTF8String(text);
            return text;
        }
        if (type.equals(getTC_ZEL_ZELInt32_20_2())) return std::to_string(stream.readInt32(position));
        if (type.equals(getTC_ZEL_ZELUInt32_20_2())) return std::to_string(stream.readUInt32(position));
        if (type.equals(getTC_ZEL_ZELInt64_20_2())) return std::to_string(stream.readInt64(position));
        if (type.equals(getTC_ZEL_ZELUInt64_20_2())) return std::to_string(stream.readUInt64(position));
        if (type.equals(getTC_ZEL_ZELInt16_20_2())) return std::to_string(stream.readInt16(position));
        if (type.equals(getTC_ZEL_ZELUInt16_20_2())) return std::to_string(stream.readUInt16(position));
        if (type.equals(getTC_ZEL_ZELBool_20_2())) return stream.readBool(position) ? "true" : "false";
        if (type.equals(getTC_ZEL_ZELFloat_20_2())) return floating(stream.readFloat(position));
        if (type.equals(getTC_ZEL_ZELDouble_20_2())) return floating(stream.readDouble(position));
    } catch (const std::exception&) {
        return "<unreadable " + value.getTypeDesc() + ">";
    }
    return "<" + value.getTypeDesc() + ">";
}

struct MessageTable {
    std::string name;
    std::map<int32_t, std::string> messages;
};

// Never destroyed: results may be printed from static destructors.
struct MessageTables {
    std::shared_mutex mutex;
    std::map<int32_t, MessageTable> byId;
};

MessageTables& messageTables() {
    static MessageTables* const tables = new MessageTables();
    return *tables;
}

bool findMessage(int32_t tableId, int32_t messageId, std::string& text) {
    MessageTables& tables = messageTables();
    std::shared_lock<std::shared_mutex> lock(tables.mutex);
    auto table = tables.byId.find(tableId);
    if (table == tables.byId.end()) return false;
    auto message = table->second.messages.find(messageId);
    if (message == table->second.messages.end()) return false;
    text = message->second;
    return true;
}

std::string entryText(const ResultData* data, int32_t indent) {
    const int32_t tableId = data != nullptr ? data->tableId : 0;
    const int32_t messageId = data != nullptr ? data->messageId : 0;
    std::vector<std::string> params;
    if (data != nullptr)
        for (const ZELAny_20_2& param : data->params) params.push_back(paramText(param));

    std::string text;
    std::string message;
    if (findMessage(tableId, messageId, message)) {
        for (std::size_t i = 0; i < message.size(); ++i) {
            const char next = i + 1 < message.size() ? message[i + 1] : '\0';
            if (message[i] == '%' && next >= '1' && next <= '9' &&
                static_cast<std::size_t>(next - '1') < params.size()) {
                text += params[static_cast<std::size_t>(next - '1')];
                ++i;
            } else {
                text += message[i];
            }
        }
    } else {
        text = "message " + std::to_string(messageId) + " of table " + std::to_string(tableId);
        for (std::size_t i = 0; i < params.size(); ++i) text += (i == 0 ? " [" : ", ") + params[i];
        if (!params.empty()) text += "]";
    }
    // The text alone: callers show it to people (progress texts, log lines) and print codes themselves.
    return std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') + text;
}

bool sameParams(const ZELSequence<ZELAny_20_2>& a, const ZELSequence<ZELAny_20_2>& b) {
    if (a.sharesBlockWith(b)) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].equals(b[i])) return false;
    return true;
}

}  // namespace

ZELResult_20_2::ZELResult_20_2() = default;

ZELResult_20_2::ZELResult_20_2(int32_t code, int32_t tableId, int32_t messageId)
    : code_(code), data_(new ResultData()) {
    data_->tableId = tableId;
    data_->messageId = messageId;
}

ZELResult_20_2::ZELResult_20_2(const ZELResult_20_2& other) : code_(other.code_), data_(other.data_) {
    share(data_);
}

ZELResult_20_2::ZELResult_20_2(ZELResult_20_2&& other) noexcept
    : code_(std::exchange(other.code_, 0)), data_(std::exchange(other.data_, nullptr)) {}

ZELResult_20_2& ZELResult_20_2::operator=(const ZELResult_20_2& other) {
    code_ = other.code_;
    if (data_ != other.data_) {
        share(other.data_);
        releaseChain(std::exchange(data_, other.data_));
    }
    return *this;
}

ZELResult_20_2& ZELResult_20_2::operator=(ZELResult_20_2&& other) noexcept {
    if (this == &other) return *this;
    code_ = std::exchange(other.code_, 0);
    releaseChain(std::exchange(data_, std::exchange(other.data_, nullptr)));
    return *this;
}

ZELResult_20_2::~ZELResult_20_2() { releaseChain(data_); }

int32_t ZELResult_20_2::getMessageID() const { return data_ != nullptr ? data_->messageId : 0; }

int32_t ZELResult_20_2::getTableID() const { return data_ != nullptr ? data_->tableId : 0; }

int32_t ZELResult_20_2::dataReferenceCount() const {
    return data_ != nullptr ? data_->references.load(std::memory_order_acquire) : 0;
}

void ZELResult_20_2::detachData() { data_ = data_ == nullptr ? new ResultData() : ownNode(data_); }

void ZELResult_20_2::addParam(int32_t value) {
    ZELAny_20_2 param(value);
    detachData();
    data_->params.append(std::move(param));
}

void ZELResult_20_2::addParam(uint64_t value) {
    ZELAny_20_2 param;
    param.initializeStream().writeUInt64(value);
    param.typeCode = getTC_ZEL_ZELUInt64_20_2();
    detachData();
    data_->params.append(std::move(param));
}

void ZELResult_20_2::addParam(const icu::UnicodeString& value) {
    ZELAny_20_2 param;
    param.initializeStream().writeUString(value);
    param.typeCode = getTC_ZEL_ZELUString_20_2();
    detachData();
    data_->params.append(std::move(param));
}

void ZELResult_20_2::addParam(const std::string& value) {
    ZELAny_20_2 param;
    param.initializeStream().writeString(value);
    param.typeCode = getTC_ZEL_ZELString_20_2();
    detachData();
    data_->params.append(std::move(param));
}

void ZELResult_20_2::addParam(const char* text) { addParam(std::string(text != nullptr ? text : "")); }

ZELSequence<ZELAny_20_2> ZELResult_20_2::getParams() const {
    return data_ != nullptr ? data_->params : ZELSequence<ZELAny_20_2>();
}

bool ZELResult_20_2::hasInnerZELResult() const { return data_ != nullptr && data_->hasInner; }

bool ZELResult_20_2::getInnerZELResult(ZELResult_20_2& out) const {
    if (!hasInnerZELResult()) return false;
    ZELResult_20_2 inner;
    inner.code_ = data_->innerCode;
    inner.data_ = data_->innerData;
    share(inner.data_);
    out = std::move(inner);
    return true;
}

void ZELResult_20_2::setInnerZELResult(const ZELResult_20_2& inner, int32_t mode, int32_t depth) {
    if (mode != 0 && mode != 1) {
        throw ZELSystemException_20(kResultArgumentError,
                                    "ZELResult_20_2::setInnerZELResult: unknown mode " + std::to_string(mode),
                                    false);
    }
    // Our own handle on inner keeps its chain alive while this chain changes, also when inner is this
    // result or part of its chain: the nodes it holds are then shared, so they are copied, not changed.
    const ZELResult_20_2 held(inner);
    const bool blank = held.code_ == 0 && isBlankData(held.data_);

    if (mode == 0) {
        if (blank || depth == 1) {
            if (!hasInnerZELResult()) return;
            detachData();
            data_->hasInner = false;
            data_->innerCode = 0;
            releaseChain(std::exchange(data_->innerData, nullptr));
            return;
        }
        const Link link = boundedLink(held.code_, held.data_, depth > 0 ? depth - 1 : 0);
        detachData();
        data_->hasInner = true;
        data_->innerCode = link.code;
        releaseChain(std::exchange(data_->innerData, link.data));
        return;
    }

    if (blank) return;
    if (code_ == 0 && !hasInnerZELResult()) {
        const Link link = boundedLink(held.code_, held.data_, depth > 0 ? depth : 0);
        code_ = link.code;
        releaseChain(std::exchange(data_, link.data));
        return;
    }
    int64_t room = 0;
    if (depth > 0) {
        const int64_t entries = countEntries(data_, depth);
        if (entries >= depth) return;
        room = depth - entries;
    }
    const Link link = boundedLink(held.code_, held.data_, room);
    detachData();
    ResultData* node = data_;
    while (node->hasInner) {
        // An entry with only a code gets data of its own so that it can carry the inner result.
        node->innerData = node->innerData == nullptr ? new ResultData() : ownNode(node->innerData);
        node = node->innerData;
    }
    node->hasInner = true;
    node->innerCode = link.code;
    node->innerData = link.data;
}

bool ZELResult_20_2::equals(const ZELResult_20_2& other) const {
    int32_t codeA = code_;
    int32_t codeB = other.code_;
    const ResultData* a = data_;
    const ResultData* b = other.data_;
    const ResultData blank;
    while (true) {
        if (codeA != codeB) return false;
        if (a == b) return true;
        const ResultData& x = a != nullptr ? *a : blank;
        const ResultData& y = b != nullptr ? *b : blank;
        if (x.tableId != y.tableId || x.messageId != y.messageId || x.hasInner != y.hasInner) return false;
        if (!sameParams(x.params, y.params)) return false;
        if (!x.hasInner) return true;
        codeA = x.innerCode;
        codeB = y.innerCode;
        a = x.innerData;
        b = y.innerData;
    }
}

std::string ZELResult_20_2::toString(int32_t indent, int32_t wholeChain) const {
    if (code_ == 0) return std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') + "success";
    std::string text = entryText(data_, indent);
    if (wholeChain != 1) return text;
    const ResultData* node = data_;
    while (node != nullptr && node->hasInner && node->innerCode != 0) {
        text += "\n";
        text += entryText(node->innerData, indent);
        node = node->innerData;
    }
    return text;
}

icu::UnicodeString ZELResult_20_2::toUString(int32_t indent, int32_t wholeChain) const {
    return icu::UnicodeString::fromUTF8(toString(indent, wholeChain));
}

void ZELResult_20_2::marshaller_insert(ZELMarshaller_20_2& stream) const {
    // A longer chain is written with its first kMaxChainLength entries, which is all a reader accepts.
    const int64_t entries = countEntries(data_, kMaxChainLength);
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(entries, kMaxChainLength));
    stream.writeUInt32(count);
    int32_t code = code_;
    const ResultData* node = data_;
    for (uint32_t i = 0; i < count; ++i) {
        stream.writeInt32(code);
        stream.writeBool(node != nullptr);
        if (node == nullptr) break;
        stream.writeInt32(node->tableId);
        stream.writeInt32(node->messageId);
        ZELMarshaller_insert(stream, node->params);
        code = node->innerCode;
        node = node->innerData;
    }
}

void ZELResult_20_2::marshaller_extract(const ZELMarshaller_20_2& stream, ZELReadPosition& position) {
    ZELReadPosition cursor = position;
    const uint32_t count = stream.readUInt32(cursor);
    if (count == 0 || count > kMaxChainLength)
        Kernel::Detail::raiseReadError("result chain of " + std::to_string(count) + " entries (1 to " +
                                       std::to_string(kMaxChainLength) + " allowed)");
    const std::size_t left = stream.bytes().size() - static_cast<std::size_t>(cursor - stream.beginRead());
    if (count > left / 5)
        Kernel::Detail::raiseReadError("result chain of " + std::to_string(count) +
                                       " entries does not fit the " + std::to_string(left) + " bytes left");
    std::vector<ZELResult_20_2> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        ZELResult_20_2& entry = entries[i];
        entry.code_ = stream.readInt32(cursor);
        if (!stream.readBool(cursor)) {
            if (i + 1 != count)
                Kernel::Detail::raiseReadError("result entry " + std::to_string(i) + " of " +
                                               std::to_string(count) + " has an inner result but no data");
            continue;
        }
        entry.data_ = new ResultData();
        entry.data_->tableId = stream.readInt32(cursor);
        entry.data_->messageId = stream.readInt32(cursor);
        ZELMarshaller_extract(stream, cursor, entry.data_->params);
    }
    for (uint32_t i = count - 1; i > 0; --i) {
        ResultData* outer = entries[i - 1].data_;
        outer->hasInner = true;
        outer->innerCode = entries[i].code_;
        outer->innerData = std::exchange(entries[i].data_, nullptr);
    }
    *this = std::move(entries[0]);
    position = cursor;
}

namespace Kernel {

void registerMessageTable_20_2(int32_t tableId, const std::string& name,
                               const std::map<int32_t, std::string>& messages) {
    MessageTable table{name, messages};
    MessageTables& tables = messageTables();
    std::unique_lock<std::shared_mutex> lock(tables.mutex);
    tables.byId.insert_or_assign(tableId, std::move(table));
}

int32_t findMessageTable_20_2(const std::string& name) {
    MessageTables& tables = messageTables();
    std::shared_lock<std::shared_mutex> lock(tables.mutex);
    for (const auto& [id, table] : tables.byId)
        if (table.name == name) return id;
    return 0;
}

void unregisterMessageTable_20_2(int32_t tableId) {
    MessageTables& tables = messageTables();
    std::unique_lock<std::shared_mutex> lock(tables.mutex);
    tables.byId.erase(tableId);
}

}  // namespace Kernel

}  // namespace ZEL
