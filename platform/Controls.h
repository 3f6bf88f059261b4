#pragma once

#include "platform/Component.h"
#include "platform/Graphics.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringList>
#include <vector>

class QTimer;

namespace vrex {

/// A multi-line text whose lines are appended at its end or removed all at once.
class TMemo : public QPlainTextEdit, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TMemo";
    explicit TMemo(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyProperty(std::string_view name, std::string_view value) override;
    void applyText(std::string_view text) override;

    void appendLine(const QString& line);
    void clearLines();
    int lineCount() const { return m_lines; }
    QStringList lines() const;

private:
    int m_lines = 0;
};

/// A push button whose click runs its OnClick handler.
class TButton : public QPushButton, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TButton";
    explicit TButton(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyText(std::string_view text) override;
    void bindEvent(std::string_view event, NotifyEvent handler) override;

    /// Performs a click from code: runs the OnClick handler at once, with this button as sender.
    void performClick();

protected:
    NotifyEvent m_onClick;
};

/// A push button with a 20 x 20 picture left of its caption, the two centred together.
class TBitBtn : public TButton {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TBitBtn";
    explicit TBitBtn(TComponent* parent);
    void applyProperty(std::string_view name, std::string_view value) override;
};

/// A picture button that can cycle through a list of pictures; with an empty list it shows its
/// one picture and acts like TBitBtn.
class TAnimatedButton : public TBitBtn {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TAnimatedButton";
    explicit TAnimatedButton(TComponent* parent);
    void applyProperty(std::string_view name, std::string_view value) override;
    int pictureCount() const { return m_pictures; }

private:
    int m_pictures = 0;
};

/// A single-line entry field of at most 255 characters, optionally masked.
class TEdit : public QLineEdit, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TEdit";
    explicit TEdit(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyProperty(std::string_view name, std::string_view value) override;
    void applyText(std::string_view text) override;
};

/// A one-line text that takes no focus; it may react to a click.
class TLabel : public QLabel, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TLabel";
    explicit TLabel(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyText(std::string_view text) override;
    void bindEvent(std::string_view event, NotifyEvent handler) override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    /// The desktop's fonts are wider than the ones the fixed label sizes were made for: a text
    /// that does not fit is shown in a narrower face of the same size where one is installed,
    /// else cut at the label's edge. The size is always the definition's.
    void fitText();

    NotifyEvent m_onClick;
    int m_stretch = 0; ///< the font's own width, before a narrower face was tried
    bool m_fitting = false;
};

/// A frame that holds controls; its children are placed over its whole rectangle.
class TGroupBox : public QGroupBox, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TGroupBox";
    explicit TGroupBox(TComponent* parent);

    QWidget* widget() override { return this; }
    QWidget* container() override { return this; }
    void applyText(std::string_view text) override;
};

/// A number field with up and down arrows. A typed number outside the range becomes the nearer
/// bound; typed text that is no number leaves the value as it was.
class TSpinEdit : public QSpinBox, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TSpinEdit";
    explicit TSpinEdit(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyProperty(std::string_view name, std::string_view value) override;
    void applyText(std::string_view text) override;

    /// The value, with what has been typed taken in first.
    int Value();
    /// Sets the value; a value outside the range leaves the current one.
    void setValueInRange(int value);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

/// A radio button; the radio buttons of one parent form one group: selecting one clears the others.
/// Each is a stop of its own in the tab order, and the arrow keys move between them.
class TRadioButton : public QRadioButton, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TRadioButton";
    explicit TRadioButton(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyProperty(std::string_view name, std::string_view value) override;
    void applyText(std::string_view text) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<TRadioButton*> groupMembers() const;
};

/// A two-state check box.
class TCheckBox : public QCheckBox, public TControl {
    Q_OBJECT

public:
    static constexpr std::string_view ClassName = "TCheckBox";
    explicit TCheckBox(TComponent* parent);

    QWidget* widget() override { return this; }
    void applyProperty(std::string_view name, std::string_view value) override;
    void applyText(std::string_view text) override;
};

/// The widget of the parent component that a new control goes into.
QWidget* containerOf(TComponent* parent);

} // namespace vrex
