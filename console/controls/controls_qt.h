#pragma once
// The shared controls as widgets: the segmented bar, the numeric spin with
// its edit box, the grid's ruler header and footer strip, and the in-place
// cell editors that report their result to the grid.

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "console/controls/num_spin.h"
#include "console/controls/list_rows.h"
#include "console/controls/percentage.h"
#include "console/controls/ruler.h"

class QToolButton;
class QScrollBar;
class QImage;

namespace console {

QColor ToQColor(uint32_t rgb);

class PercentageWidget : public QWidget {
public:
    explicit PercentageWidget(QWidget* parent = nullptr);
    Percentage& bar() { return bar_; }
    // After a drag changed a segment.
    std::function<void(int index)> changed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Percentage bar_;
};

class NumSpinBox : public QWidget {
public:
    explicit NumSpinBox(QWidget* parent = nullptr);
    NumSpin& spin() { return spin_; }
    void SetRangeAndStep(double minimum, double maximum, double step);
    void SetValue(double value);
    double GetValue() const;
    int position() const { return position_; }
    QLineEdit* edit() const { return edit_; }
    void StepBy(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    NumSpin spin_;
    QLineEdit* edit_;
    QToolButton* up_;
    QToolButton* down_;
    int position_ = 0;
};

// The header of the timings grid: column 0 a caption, column 1 the ruler.
// It takes no clicks.
class RulerHeader : public QWidget {
public:
    RulerHeader(int firstColumnWidth, QWidget* parent = nullptr);
    RulerScale scale;
    void SetScaleText(const std::string& text);
    double GetRulerSpan() const { return span_; }
    // The ruler's column, in the widget.
    QRect RulerRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int firstColumnWidth_;
    QString caption_;
    double span_ = 0.0;
};

class FooterStrip : public QWidget {
public:
    explicit FooterStrip(QWidget* parent = nullptr) : QWidget(parent) {}
    void SetArrowShown(bool shown);
    bool IsArrowShown() const { return shown_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shown_ = false;
};

// The result of an in-place edit: no text when Escape ended it.
using CellEditEnded = std::function<void(int item, int subItem, std::optional<std::string> text)>;

// An edit box over one cell; it ends when it loses the focus (Enter and
// Escape hand the focus back to the grid), reports once and deletes itself.
class ListEditCtrl : public QLineEdit {
public:
    ListEditCtrl(int item, int subItem, const std::string& text, QWidget* list, CellEditEnded ended);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void End();
    int item_;
    int subItem_;
    bool escape_ = false;
    bool ended_ = false;
    QWidget* list_;
    CellEditEnded report_;
};

// A drop-down list over one cell; it reports its selection (with the
// choice's index) when it loses the focus, nothing without a selection.
class ComboInList : public QComboBox {
public:
    using Ended = std::function<void(int item, int subItem, std::optional<std::string> text, int choice)>;
    ComboInList(int item, int subItem, const std::vector<std::string>& choices, QWidget* list, Ended ended);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void End();
    int item_;
    int subItem_;
    bool escape_ = false;
    bool ended_ = false;
    QWidget* list_;
    Ended report_;
};

// A report list that draws its rows itself: alternate row colours, texts
// cut with "..." to fit their columns, an optional header whose clicks the
// owner sorts by, an icon column (the row data's high 16 bits index the
// icons given), single or multiple selection with a focus row, and a
// vertical scroll bar once the rows overflow the page.
class ScrollessList : public QWidget {
public:
    static constexpr int kRowHeight = 18;
    static constexpr int kIconSize = 16;
    explicit ScrollessList(QWidget* parent = nullptr);
    void SetColumns(const std::vector<int>& widths);
    // Header titles, one per column; none (the default) draws no header.
    void SetHeaders(const std::vector<std::string>& titles);
    // Icons drawn at the left of column 0; none: no icon column.
    void SetIcons(const std::vector<QPixmap>& icons);
    // The column whose left holds the icons (0 unless set).
    void SetIconColumn(size_t column) { iconColumn_ = column; }
    // A header drag asks for a new width; refused below 30 pixels or past
    // the list's width.
    bool ResizeColumn(size_t column, int width);
    const std::vector<int>& columns() const { return widths_; }
    void AddRow(const std::vector<std::string>& texts, uint32_t data = 0);
    void Clear();
    ListRows& rows() { return rows_; }
    const ListRows& rows() const { return rows_; }
    void SetSelectionMode(ListRows::Selection mode) { rows_.SetSelectionMode(mode); }
    // Selects and focuses one row (others cleared) and scrolls it into view.
    void SelectRow(size_t row);
    void Sort(const std::function<bool(uint32_t first, uint32_t second)>& comesFirst);
    // The text as drawn in a cell.
    std::string CellText(size_t row, size_t column) const;
    // The row at a point of the widget, -1 when none.
    int RowAt(const QPoint& point) const;
    // The rectangle of a row as drawn now (empty when scrolled out).
    QRect RowRect(size_t row) const;
    int headerHeight() const { return headers_.empty() ? 0 : kRowHeight + 2; }
    int visibleRows() const;
    QScrollBar* scrollBar() const { return scrollBar_; }
    uint32_t oddRowColor = kOddRowDefault;
    static constexpr uint32_t kOddRowDefault = 0xF0F0F0;

    std::function<void(int column)> headerClicked;
    // The operator changed the selection or the focus (mouse or keys).
    std::function<void()> selectionChanged;
    std::function<void(int row)> activated;  // double click, Enter

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void UpdateScrollBar();
    int ContentWidth() const;
    std::vector<int> widths_;
    std::vector<std::string> headers_;
    std::vector<QPixmap> icons_;
    size_t iconColumn_ = 0;
    ListRows rows_;
    QScrollBar* scrollBar_;
};

}  // namespace console
