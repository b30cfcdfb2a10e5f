// The frame of every panel of the control pane: a title bar that collapses or expands the
// panel's content, and a side-bar mode in which the panel is a narrow strip that always shows
// its content.
#pragma once

#include <QIcon>
#include <QString>
#include <QToolBar>
#include <QWidget>

class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
class KvToolButton;

class KvNavBar : public QToolBar {
    Q_OBJECT
public:
    KvNavBar(const QIcon& icon, const QString& label, QWidget* parent);
    ~KvNavBar() override;
    void arrange(bool sideBar);
    void setSideBarMode(bool on);
    void toggleSideBarMode();
    void setCollapsedIcon(bool collapsed);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* container = nullptr;
    QHBoxLayout* barLayout = nullptr;
    KvToolButton* titleButton = nullptr;
    QPushButton* collapseButton = nullptr;
    bool sideBarMode = false;

signals:
    void switchHideStatus();
public slots:
    void initBar(QIcon icon, QString label);

private:
    bool cursorOverridden = false;
};

class KvPanel : public QWidget {
    Q_OBJECT
public:
    explicit KvPanel(QWidget* parent = nullptr);

    virtual bool isCollapsed() const { return collapsed; }
    void setContentEnabled(bool on);
    void setSideBarMode(bool on);
    void toggleSideBarMode();
    bool isSideBarMode() const { return sideBarMode; }
    static QIcon makeTitleIcon(const QString& path);
    // Sets the icon and the translated title, and makes the title bar with owner as its parent.
    void makeTitleBar(const char* iconFile, const char* titleKey, QWidget* owner);

    KvNavBar* titleBar = nullptr;
    QGroupBox* content = nullptr;
    QVBoxLayout* layout = nullptr;
    QString iconPath;
    QString title;
    bool collapsed = false;
    bool sideBarMode = false;

public slots:
    void hideGroupBox();

protected:
    virtual void initTitle() = 0;
    virtual void initContent() = 0;
    virtual void onHideStatusChanged() {}
    // Builds title bar and content; called at the end of each subclass constructor.
    void init();
};

class QSlider;

class QGridLayout;

// A caption (column 0, left) and a value (column 7, right) on row, the slider under them across
// the eight columns.
void addPanelRow(QGridLayout* grid, int row, const QString& caption, QWidget* value, QWidget* slider);
// A horizontal slider of a panel row: 16 pixels high at most, default steps.
QSlider* newPanelSlider(int min, int max, int value);
// The range rule of the panel setters: a range with min or max non-zero replaces the slider's,
// (0, 0) keeps it; then the slider moves to value (its valueChanged fires only on a change).
void setPanelSlider(QSlider* slider, int value, int min, int max);
