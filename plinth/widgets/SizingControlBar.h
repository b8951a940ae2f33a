#pragma once
// A side bar of a main window that the user can size, dock on any side and
// float: a dock widget holding one content window.

#include <QDockWidget>
#include <QSize>

class QMainWindow;
class QSettings;
class QToolButton;

class CSizingControlBar : public QDockWidget {
    Q_OBJECT
public:
    CSizingControlBar() = default;

    // Creates the bar in the frame with its title, default size, gripper
    // (a title bar the user drags it by) and control id. True on success.
    bool Create(const QString& title, QMainWindow* parent, QSize default_size, bool gripper,
                int id);

    // Makes the window the bar's content (the bar takes it over).
    void SetSubWnd(QWidget* content);
    QWidget* GetSubWnd() const { return widget(); }

    int ControlId() const { return m_id; }
    // The title bar's buttons: float (or dock again) and close, drawn light
    // on the dark title, with Chinese tool tips.
    QToolButton* FloatButton() const { return m_floatButton; }
    QToolButton* CloseButton() const { return m_closeButton; }
    QSize DefaultSize() const { return m_default_size; }
    QSize sizeHint() const override;

    // Restores the saved layout of the frame's bars (sizes, sides, floating)
    // from the profile section, when one was saved there. True when state was
    // found and taken.
    static bool GlobalLoadState(QMainWindow* frame, QSettings& profile, const QString& section);
    // Saves the frame's bar layout into the profile section.
    static void GlobalSaveState(QMainWindow* frame, QSettings& profile, const QString& section);

private:
    void UpdateTitleButtons();

    QSize m_default_size{220, 250};
    QToolButton* m_floatButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    int m_id = 0;
};
