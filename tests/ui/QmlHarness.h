#pragma once

// Builds panel views off screen in a real window, so that they lay out, render and take clicks,
// and collects every warning the QML engine or Qt reports while they do.

#include "ui/Panel.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

class WarningCollector {
public:
    WarningCollector() {
        s_active = this;
        m_previous = qInstallMessageHandler(&WarningCollector::handle);
    }
    ~WarningCollector() {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    QStringList take() { return std::exchange(m_warnings, {}); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (s_active && type != QtDebugMsg && type != QtInfoMsg) s_active->m_warnings.append(message);
    }
    static inline WarningCollector* s_active = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_warnings;
};

// Records the URLs the views ask the desktop to open, instead of starting a browser.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    explicit OpenedUrls(const QStringList& schemes)
        : m_schemes(schemes) {
        for (const auto& s : m_schemes)
            QDesktopServices::setUrlHandler(s, this, "open");
    }
    ~OpenedUrls() override {
        for (const auto& s : m_schemes)
            QDesktopServices::unsetUrlHandler(s);
    }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }

private:
    QStringList m_schemes;
};

class QmlHarness {
public:
    QmlHarness() { halvora::ui::prepareEngine(m_engine); }

    // Creates `qml` (a document importing Halvora.UI) and shows it in the window.
    QQuickItem* load(const QByteArray& qml, const QVariantMap& initialProperties = {}) {
        m_item.reset();
        QQmlComponent component(&m_engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/Harness.qml")));
        m_item.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(initialProperties)));
        if (!m_item) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        m_item->setParentItem(m_window.contentItem());
        m_window.resize(400, 700);
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        settle();
        return m_item.get();
    }

    void settle() {
        QCoreApplication::processEvents();
        m_window.grabWindow(); // forces a full polish and render pass
        QCoreApplication::processEvents();
    }

    // Searches the visual tree: items made by a Repeater or a Loader are not QObject children.
    QQuickItem* find(const char* objectName) const {
        return m_item ? findIn(m_item.get(), QLatin1String(objectName)) : nullptr;
    }
    static QQuickItem* findIn(QQuickItem* item, QLatin1String objectName) {
        if (item->objectName() == objectName) return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, objectName)) return found;
        }
        return nullptr;
    }
    static void collect(QQuickItem* item, QList<QQuickItem*>& into) {
        into.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, into);
    }

    // Whether the item shows the keyboard focus ring (a visible FocusRing among its parts).
    static bool showsFocusRing(QQuickItem* item) {
        QList<QQuickItem*> parts;
        collect(item, parts);
        return std::any_of(parts.begin(), parts.end(), [](QQuickItem* part) {
            return part->objectName() == QLatin1String("focusRing") && part->isVisible() && part->width() > 0;
        });
    }

    // Clicks the centre of a visible item, in whichever window shows it (a menu has its own).
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isVisible());
        ASSERT_NE(item->window(), nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    void hover(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseMove(item->window(), centre.toPoint());
        settle();
    }

    // The visible windows of the program other than the harness's: open menus.
    static QList<QQuickWindow*> popupWindows(const QQuickWindow* except) {
        QList<QQuickWindow*> found;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(window);
            if (quick && quick != except && quick->isVisible()) found.append(quick);
        }
        return found;
    }
    void hoverAway() {
        QTest::mouseMove(&m_window, QPoint(399, 699));
        settle();
    }

    QQmlEngine& engine() { return m_engine; }
    QQuickWindow& window() { return m_window; }

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QQuickItem> m_item;
};
