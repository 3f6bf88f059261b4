#include "platform/Controls.h"
#include "platform/Text.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <charconv>

namespace vrex {

QWidget* containerOf(TComponent* parent)
{
    QWidget* container = parent != nullptr ? parent->container() : nullptr;
    if (container == nullptr) {
        throw EComponentError(
            (parent != nullptr ? parent->componentName() : std::string("(none)")) +
            " cannot hold controls");
    }
    return container;
}

// TMemo

TMemo::TMemo(TComponent* parent) : QPlainTextEdit(containerOf(parent))
{
    setFrameShape(QFrame::StyledPanel);
}

void TMemo::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "ReadOnly")) {
        setReadOnly(propertyBool(value));
        // Nobody can undo in a list that only the program writes; keeping every line twice
        // would only grow.
        setUndoRedoEnabled(!propertyBool(value));
    } else if (sameName(name, "WordWrap")) {
        setLineWrapMode(propertyBool(value) ? WidgetWidth : NoWrap);
    } else if (sameName(name, "WantTabs")) {
        setTabChangesFocus(!propertyBool(value));
    } else if (sameName(name, "ScrollBars")) {
        // The one setting a window uses: no scroll bars.
        if (!sameName(value, "ssNone")) {
            unknown("scroll bar setting", value);
        }
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        TControl::applyProperty(name, value);
    }
}

void TMemo::applyText(std::string_view text)
{
    clearLines();
    if (!text.empty()) {
        appendLine(textOf(text));
    }
}

void TMemo::appendLine(const QString& line)
{
    appendPlainText(line);
    ++m_lines;
}

void TMemo::clearLines()
{
    clear();
    m_lines = 0;
}

QStringList TMemo::lines() const
{
    QStringList result;
    if (m_lines == 0) {
        return result;
    }
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        result << block.text();
    }
    return result;
}

// TButton

TButton::TButton(TComponent* parent) : QPushButton(containerOf(parent))
{
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { dispatch(m_onClick, this); });
}

void TButton::applyText(std::string_view text)
{
    setText(textOf(text));
}

void TButton::bindEvent(std::string_view event, NotifyEvent handler)
{
    if (!sameName(event, "OnClick")) {
        TControl::bindEvent(event, std::move(handler));
        return;
    }
    m_onClick = std::move(handler);
}

void TButton::performClick()
{
    if (m_onClick) {
        m_onClick(this);
    }
}

// TBitBtn

TBitBtn::TBitBtn(TComponent* parent) : TButton(parent)
{
    setIconSize(QSize(20, 20));
}

void TBitBtn::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "Glyph")) {
        setIcon(QIcon(picture(pictureNamed(value))));
    } else {
        TButton::applyProperty(name, value);
    }
}

// TAnimatedButton

TAnimatedButton::TAnimatedButton(TComponent* parent) : TBitBtn(parent) {}

void TAnimatedButton::applyProperty(std::string_view name, std::string_view value)
{
    if (!sameName(name, "Pictures")) {
        TBitBtn::applyProperty(name, value);
        return;
    }
    // The pictures it would cycle through; no window gives it more than none, so the first one,
    // if any, is shown still.
    m_pictures = 0;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const QPixmap shown = picture(pictureNamed(value.substr(0, comma)));
        if (m_pictures++ == 0) {
            setIcon(QIcon(shown));
        }
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
}

// TEdit

TEdit::TEdit(TComponent* parent) : QLineEdit(containerOf(parent))
{
    setMaxLength(255);
}

void TEdit::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "MaxLength")) {
        setMaxLength(propertyInt(value));
    } else if (sameName(name, "Unreadable")) {
        setEchoMode(propertyBool(value) ? Password : Normal);
    } else {
        TControl::applyProperty(name, value);
    }
}

void TEdit::applyText(std::string_view text)
{
    setText(textOf(text));
}

// TLabel

TLabel::TLabel(TComponent* parent) : QLabel(containerOf(parent))
{
    setFocusPolicy(Qt::NoFocus);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
}

void TLabel::applyText(std::string_view text)
{
    setText(textOf(text));
    fitText();
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange && !m_fitting) {
        m_stretch = 0;
        fitText();
    }
}

void TLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fitText();
}

void TLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    fitText();
}

void TLabel::fitText()
{
    // Measuring loads the font; a label that is not on the screen yet waits until it is shown.
    if (m_fitting || text().isEmpty() || width() <= 0 || !isVisible()) {
        return;
    }
    m_fitting = true;
    QFont f = font();
    if (m_stretch == 0) {
        m_stretch = f.stretch() == QFont::AnyStretch ? QFont::Unstretched : f.stretch();
    }
    // The size stays the definition's. Where the desktop's face is wider than the one the window
    // was made for, a narrower face of the same size is taken when one is installed and fits;
    // else the text is cut at the label's edge, as the platform cuts it.
    f.setStretch(m_stretch);
    for (const int narrower : {QFont::SemiCondensed, QFont::Condensed}) {
        if (QFontMetrics(f).horizontalAdvance(text()) <= width() || narrower >= m_stretch) {
            break;
        }
        QFont candidate = f;
        candidate.setStretch(narrower);
        if (QFontMetrics(candidate).horizontalAdvance(text()) <
            QFontMetrics(f).horizontalAdvance(text())) {
            f = candidate;
        }
    }
    setFont(f);
    m_fitting = false;
}

void TLabel::bindEvent(std::string_view event, NotifyEvent handler)
{
    if (!sameName(event, "OnClick")) {
        TControl::bindEvent(event, std::move(handler));
        return;
    }
    m_onClick = std::move(handler);
    setCursor(Qt::PointingHandCursor);
}

void TLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        dispatch(m_onClick, this);
    }
}

// TGroupBox

TGroupBox::TGroupBox(TComponent* parent) : QGroupBox(containerOf(parent))
{
    setFocusPolicy(Qt::NoFocus);
}

void TGroupBox::applyText(std::string_view text)
{
    setTitle(textOf(text));
}

// TSpinEdit

TSpinEdit::TSpinEdit(TComponent* parent) : QSpinBox(containerOf(parent))
{
    setCorrectionMode(CorrectToNearestValue);
    setKeyboardTracking(false);
}

void TSpinEdit::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "MinValue")) {
        setMinimum(propertyInt(value));
    } else if (sameName(name, "MaxValue")) {
        setMaximum(propertyInt(value));
    } else if (sameName(name, "Value")) {
        setValueInRange(propertyInt(value));
    } else {
        TControl::applyProperty(name, value);
    }
}

void TSpinEdit::applyText(std::string_view text)
{
    setValueInRange(propertyInt(text));
}

int TSpinEdit::Value()
{
    interpretText();
    return value();
}

void TSpinEdit::setValueInRange(int newValue)
{
    if (newValue >= minimum() && newValue <= maximum()) {
        setValue(newValue);
    }
}

namespace {

/// The typed text as a number, if it is one (an optional sign, then digits).
std::optional<long long> typedNumber(const QString& input)
{
    const std::string text = input.trimmed().toStdString();
    std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos) {
        return std::nullopt;
    }
    long long number = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), number);
    if (ec == std::errc::result_out_of_range) {
        return text[0] == '-' ? LLONG_MIN : LLONG_MAX;
    }
    return ec == std::errc() && end == text.data() + text.size() ? std::optional(number)
                                                                 : std::nullopt;
}

} // namespace

QValidator::State TSpinEdit::validate(QString& input, int&) const
{
    const auto number = typedNumber(input);
    return number && *number >= minimum() && *number <= maximum() ? QValidator::Acceptable
                                                                  : QValidator::Intermediate;
}

void TSpinEdit::fixup(QString& input) const
{
    if (const auto number = typedNumber(input)) {
        input =
            textFromValue(static_cast<int>(std::clamp<long long>(*number, minimum(), maximum())));
    } else {
        input = textFromValue(value());
    }
}

// TRadioButton

TRadioButton::TRadioButton(TComponent* parent) : QRadioButton(containerOf(parent))
{
    // Qt's own grouping makes a group one tab stop; the group is kept here instead.
    setAutoExclusive(false);
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) {
            for (TRadioButton* other : groupMembers()) {
                if (other != this) {
                    other->setChecked(false);
                }
            }
        }
    });
    connect(this, &QAbstractButton::clicked, this, [this] { setChecked(true); });
}

std::vector<TRadioButton*> TRadioButton::groupMembers() const
{
    std::vector<TRadioButton*> buttons;
    for (QObject* sibling : parent()->children()) {
        if (auto* button = dynamic_cast<TRadioButton*>(sibling)) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

void TRadioButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool forward = key == Qt::Key_Down || key == Qt::Key_Right;
    const bool backward = key == Qt::Key_Up || key == Qt::Key_Left;
    if (!forward && !backward) {
        QRadioButton::keyPressEvent(event);
        return;
    }
    const std::vector<TRadioButton*> buttons = groupMembers();
    const auto at = std::find(buttons.begin(), buttons.end(), this) - buttons.begin();
    const auto count = static_cast<std::ptrdiff_t>(buttons.size());
    TRadioButton* next =
        buttons[static_cast<std::size_t>((at + (forward ? 1 : count - 1)) % count)];
    next->setFocus(Qt::TabFocusReason);
    next->setChecked(true);
}

void TRadioButton::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "Checked")) {
        setChecked(propertyBool(value));
    } else {
        TControl::applyProperty(name, value);
    }
}

void TRadioButton::applyText(std::string_view text)
{
    setText(textOf(text));
}

// TCheckBox

TCheckBox::TCheckBox(TComponent* parent) : QCheckBox(containerOf(parent)) {}

void TCheckBox::applyProperty(std::string_view name, std::string_view value)
{
    if (sameName(name, "Checked")) {
        setChecked(propertyBool(value));
    } else {
        TControl::applyProperty(name, value);
    }
}

void TCheckBox::applyText(std::string_view text)
{
    setText(textOf(text));
}

} // namespace vrex
