// Column tables (the simulation status) and the template that answers their cell operations. The member
// bodies follow the declarations, below.
#pragma once

#include "zelhost/EOMObject.h"

namespace zelhost {

// A cell of a column table.
struct Cell {
    CellDef::Kind kind = CellDef::Kind::String;
    std::string text;
    int64_t integer = 0;
    ZEL::EOM::Quantity quantity;
    std::string asText() const;
};

// Rows are numbered from 1 to rows; reading a cell that was never written answers an empty text.
struct ColumnTable {
    int64_t rows = 0;
    std::map<std::pair<int64_t, int32_t>, Cell> cells;
    std::map<int32_t, int16_t> columnUnits;
    int32_t commits = 0;

    const Cell* cell(int64_t row, int32_t column) const;
    // Appends a row with the given cells.
    void appendRow(const std::map<int32_t, CellDef>& row);
};

Cell cellFromDef(const CellDef& def);

// The column-table operations over a State with a `table` member.
template <class State, class... Interfaces>
class TableObjectImpl : public EOMObjectImpl<State, Interfaces...> {
    using Base = EOMObjectImpl<State, Interfaces...>;

public:
    using Base::Base;

    int64_t getRowCount() override;
    icu::UnicodeString getStringCell(int64_t row, int32_t column) override;
    icu::UnicodeString getCellText(int64_t row, int32_t column) override;
    int64_t addRows(int64_t count) override;
    void setStringCell(int64_t row, int32_t column, const icu::UnicodeString& value) override;
    void setInt64Cell(int64_t row, int32_t column, int64_t value) override;
    void setEnumCell(int64_t row, int32_t column, int32_t value) override;
    void setQuantityCell(int64_t row, int32_t column, const ZEL::EOM::Quantity& value) override;
    int16_t getColumnUnit(int32_t column) override;
    void commit() override;

private:
    // A write outside the table's rows is the caller's fault; it raises rather than growing the table.
    [[noreturn]] void raiseBadRow(const char* operation, int64_t row, int32_t column);
    void store(int64_t row, int32_t column, Cell cell, const char* operation);
};

// ---- Member bodies ----

template <class State, class... Interfaces>
int64_t TableObjectImpl<State, Interfaces...>::getRowCount() {
    this->enter("getRowCount");
    std::lock_guard lock(this->mutex_);
    return this->state_.table.rows;
}

template <class State, class... Interfaces>
icu::UnicodeString TableObjectImpl<State, Interfaces...>::getStringCell(int64_t row, int32_t column) {
    this->enter("getStringCell", [&](Journal::Args& args) { args << row << ',' << column; });
    std::lock_guard lock(this->mutex_);
    const Cell* cell = this->state_.table.cell(row, column);
    return cell != nullptr && cell->kind == CellDef::Kind::String ? icu::UnicodeString::fromUTF8(cell->text)
                                                                  : icu::UnicodeString();
}

template <class State, class... Interfaces>
icu::UnicodeString TableObjectImpl<State, Interfaces...>::getCellText(int64_t row, int32_t column) {
    this->enter("getCellText", [&](Journal::Args& args) { args << row << ',' << column; });
    std::lock_guard lock(this->mutex_);
    const Cell* cell = this->state_.table.cell(row, column);
    return cell != nullptr ? icu::UnicodeString::fromUTF8(cell->asText()) : icu::UnicodeString();
}

template <class State, class... Interfaces>
int64_t TableObjectImpl<State, Interfaces...>::addRows(int64_t count) {
    this->enter("addRows", [&] { return std::string(std::to_string(count)); });
    if (count < 0) raiseBadRow("addRows", count, 0);
    std::lock_guard lock(this->mutex_);
    const int64_t first = this->state_.table.rows + 1;
    this->state_.table.rows += count;
    return first;
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::setStringCell(int64_t row, int32_t column,
                                                          const icu::UnicodeString& value) {
    std::string text;
    value.toUTF8String(text);
    this->enter("setStringCell",
                [&] { return std::string(std::to_string(row) + "," + std::to_string(column) + "," + text); });
    Cell cell;
    cell.text = std::move(text);
    store(row, column, std::move(cell), "setStringCell");
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::setInt64Cell(int64_t row, int32_t column, int64_t value) {
    this->enter("setInt64Cell", [&] {
        return std::string(std::to_string(row) + "," + std::to_string(column) + "," + std::to_string(value));
    });
    Cell cell;
    cell.kind = CellDef::Kind::Int64;
    cell.integer = value;
    store(row, column, std::move(cell), "setInt64Cell");
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::setEnumCell(int64_t row, int32_t column, int32_t value) {
    this->enter("setEnumCell", [&] {
        return std::string(std::to_string(row) + "," + std::to_string(column) + "," + std::to_string(value));
    });
    Cell cell;
    cell.kind = CellDef::Kind::Enum;
    cell.integer = value;
    store(row, column, std::move(cell), "setEnumCell");
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::setQuantityCell(int64_t row, int32_t column,
                                                            const ZEL::EOM::Quantity& value) {
    Cell cell;
    cell.kind = CellDef::Kind::Quantity;
    cell.quantity = value;
    this->enter("setQuantityCell", [&] {
        return std::string(std::to_string(row) + "," + std::to_string(column) + "," +
                           std::to_string(value.unit) + "," + std::to_string(value.kind) + "," +
                           cell.asText());
    });
    store(row, column, std::move(cell), "setQuantityCell");
}

template <class State, class... Interfaces>
int16_t TableObjectImpl<State, Interfaces...>::getColumnUnit(int32_t column) {
    this->enter("getColumnUnit", [&] { return std::string(std::to_string(column)); });
    std::lock_guard lock(this->mutex_);
    auto found = this->state_.table.columnUnits.find(column);
    return found != this->state_.table.columnUnits.end() ? found->second : 0;
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::commit() {
    this->enter("commit");
    std::lock_guard lock(this->mutex_);
    ++this->state_.table.commits;
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::raiseBadRow(const char* operation, int64_t row, int32_t column) {
    throw ZEL::ZELSystemException_20(ObjectModelCode::kOutsideTable,
                                     this->journalName() + "." + operation + ": row " + std::to_string(row) +
                                         ", column " + std::to_string(column) + " is outside the table",
                                     false);
}

template <class State, class... Interfaces>
void TableObjectImpl<State, Interfaces...>::store(int64_t row, int32_t column, Cell cell,
                                                  const char* operation) {
    {
        std::lock_guard lock(this->mutex_);
        if (row >= 1 && row <= this->state_.table.rows) {
            this->state_.table.cells[{row, column}] = std::move(cell);
            return;
        }
    }
    raiseBadRow(operation, row, column);
}

}  // namespace zelhost
