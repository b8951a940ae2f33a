#pragma once
// What the navigation view needs of the window that holds it (the main
// frame): its category side bar and its two server procedures.

class QWidget;

class IViewHost {
public:
    virtual ~IViewHost() = default;
    // Shows or hides the category side bar at once.
    virtual void ShowClassBar(bool show) = 0;
    virtual bool IsClassBarVisible() const = 0;
    // Makes the window the side bar's content.
    virtual void SetClassBarContent(QWidget* content) = 0;
    // The material update; non-zero after a successful import.
    virtual int UpdateLocalData() = 0;
    // The software upgrade check and hand-off; its result is not used.
    virtual int UpgradeSoftware() = 0;
};
