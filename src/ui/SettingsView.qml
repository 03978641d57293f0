import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Halvora.UI

// The settings page: call ducking and its call applications, the recordings folder, the volume
// limit and headroom, the appearance, language, launch at login and reset, and the about row.
// Every change is one edit of the controller's settings.
Item {
    id: page
    objectName: "settingsView"
    property var controller: null
    property var levels: null
    property string expandedApp: ""
    property PanelTheme theme: PanelTheme {}
    // The root view: it opens the about window and knows the maker's web site ("" when none is
    // configured, and then the about row has no link).
    property var panel: null
    readonly property string siteText: panel && panel.makerSiteText ? panel.makerSiteText : ""
    property string version: Pages.version

    readonly property var settings: controller ? controller.settings : ({})
    readonly property var knownAppNames: controller ? controller.knownAppNames : ({})
    readonly property var focusSettings: settings.focus || ({ enabled: false, duckLevel: 0, callApps: [] })
    readonly property var callApps: focusSettings.callApps || []

    // The language shown by the picker, read once when the page is created.
    property InterfaceLanguage languageStore: InterfaceLanguage {}
    property string language: languageStore.current
    property bool languageChanged: false

    implicitWidth: 380
    // The room the panel leaves on its screen.
    property real maxHeight: Infinity

    implicitHeight: Math.min(content.implicitHeight, 520, maxHeight)

    function setCallApps(list) { controller.setCallApps(list) }

    // Keyboard focus moving to a control out of sight scrolls it into view.
    Connections {
        target: page.Window.window
        ignoreUnknownSignals: true
        function onActiveFocusItemChanged() {
            const item = page.Window.window ? page.Window.window.activeFocusItem : null
            if (!item || !scroller.visible)
                return
            let p = item
            while (p && p !== scroller.contentItem)
                p = p.parent
            if (!p)
                return
            const top = item.mapToItem(scroller.contentItem, 0, 0).y
            const bottom = top + item.height
            if (top < scroller.contentY)
                scroller.contentY = Math.max(0, top - 8)
            else if (bottom > scroller.contentY + scroller.height)
                scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height + 8)
        }
    }

    FileDialog {
        id: applicationChooser
        title: qsTr("Choose from Applications…")
        fileMode: FileDialog.OpenFiles
        nameFilters: [qsTr("Applications (*.desktop)")]
        currentFolder: "file://" + Pages.applicationsStartFolder
        onAccepted: {
            for (const entry of Pages.readDesktopEntries(selectedFiles)) {
                if (page.callApps.indexOf(entry.id) < 0)
                    page.controller.addCallApp(entry.id, entry.name)
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            // Shown, and kept shown, exactly while there is more to scroll to.
            policy: ScrollBar.AlwaysOn
            visible: scroller.contentHeight > scroller.height + 0.5
        }

        Column {
            id: content
            x: 14
            width: page.width - 28
            topPadding: 14
            bottomPadding: 14
            spacing: 18

            SettingsGroup {
                width: parent.width
                theme: page.theme
                title: qsTr("Focus Mode")
                symbol: "phone"

                ToggleSwitch {
                    objectName: "focusSwitch"
                    width: parent.width
                    theme: page.theme
                    text: qsTr("Lower other apps during calls")
                    checked: page.focusSettings.enabled
                    onSwitched: on => page.controller.setFocusEnabled(on)
                }
                Text {
                    width: parent.width
                    text: qsTr("When a call app below uses the microphone, everything else fades down and comes back when the call ends.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: page.theme.secondary
                }
                Row {
                    objectName: "duckRow"
                    enabled: page.focusSettings.enabled
                    opacity: enabled ? 1 : 0.45
                    width: parent.width
                    spacing: 8
                    Text {
                        id: lowerTo
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Lower to")
                        font.pixelSize: 12
                        color: page.theme.primary
                    }
                    SmallSlider {
                        id: duck
                        theme: page.theme
                        objectName: "duckSlider"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - lowerTo.width - duckPercent.width - 2 * parent.spacing
                        from: 0
                        to: 0.5
                        stepSize: 0.05
                        snapMode: Slider.SnapAlways
                        value: page.focusSettings.duckLevel
                        Accessible.name: qsTr("Lower to")
                        onMoved: page.controller.setDuckLevel(value)
                    }
                    Text {
                        id: duckPercent
                        objectName: "duckPercent"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 34
                        horizontalAlignment: Text.AlignRight
                        text: Pages.duckPercent(page.focusSettings.duckLevel)
                        font.pixelSize: 11
                        color: page.theme.primary
                    }
                }
                Rectangle {
                    objectName: "callAppList"
                    width: parent.width
                    height: callList.implicitHeight
                    radius: 6
                    color: page.theme.withOpacity(page.theme.primary, 0.04)
                    Column {
                        id: callList
                        width: parent.width
                        // Entries whose name another entry shares (one service under several
                        // identifiers) show their identifier as well.
                        readonly property var sharingName: Pages.callAppsSharingName(page.callApps, page.knownAppNames)
                        Repeater {
                            model: page.callApps
                            Item {
                                id: callRow
                                required property string modelData
                                readonly property string name: Pages.displayName(modelData, page.knownAppNames)
                                readonly property bool showsIdentifier: callList.sharingName.indexOf(modelData) >= 0
                                width: callList.width
                                height: Math.max(labels.implicitHeight, removeButton.height) + 8
                                Column {
                                    id: labels
                                    x: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: parent.width - 16 - removeButton.width - 8
                                    Text {
                                        id: appName
                                        width: parent.width
                                        text: callRow.name
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: 12
                                        color: page.theme.primary
                                    }
                                    // Identifiers differ in their tails (a browser's web app ids
                                    // run to some fifty characters), so a long one wraps onto a
                                    // second line before it is cut.
                                    Text {
                                        objectName: "callAppIdentifier:" + callRow.modelData
                                        visible: callRow.showsIdentifier
                                        width: parent.width
                                        text: callRow.modelData
                                        textFormat: Text.PlainText
                                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        font.pixelSize: 11
                                        color: page.theme.secondary
                                    }
                                }
                                AbstractButton {
                                    id: removeButton
                                    objectName: "remove:" + parent.modelData
                                    anchors.right: parent.right
                                    anchors.rightMargin: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 16
                                    height: 16
                                    focusPolicy: Qt.StrongFocus
                                    Accessible.name: callRow.showsIdentifier
                                                     ? qsTr("Remove %1 (%2)").arg(callRow.name).arg(callRow.modelData)
                                                     : qsTr("Remove %1").arg(callRow.name)
                                    Keys.onReturnPressed: clicked()
                                    onClicked: page.setCallApps(Pages.withoutCallApp(page.callApps, parent.modelData))
                                    background: null
                                    contentItem: Symbol {
                                        name: "minus.circle.fill"
                                        size: 13
                                        color: removeButton.activeFocus ? page.theme.accent : page.theme.secondary
                                    }
                                }
                            }
                        }
                    }
                }
                Item {
                    width: parent.width
                    implicitHeight: addApp.implicitHeight
                    MenuButton {
                        id: addApp
                        objectName: "addAppMenu"
                        theme: page.theme
                        text: qsTr("Add App")
                        entries: {
                            const choices = Pages.addAppChoices(page.controller.apps, page.callApps)
                            let out = choices.map(a => ({ kind: "item", text: a.name, key: a.bundleID }))
                            if (out.length > 0)
                                out.push({ kind: "separator" })
                            out.push({ kind: "item", text: qsTr("Choose from Applications…"), key: "" })
                            return out
                        }
                        onTriggered: key => {
                            if (key === "")
                                applicationChooser.open()
                            else
                                page.setCallApps(Pages.withCallApps(page.callApps, [key]))
                        }
                    }
                    LinkButton {
                        objectName: "resetCallApps"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        theme: page.theme
                        text: qsTr("Reset List")
                        onClicked: page.setCallApps(Pages.defaultCallApps)
                    }
                }
            }

            SettingsGroup {
                width: parent.width
                theme: page.theme
                title: qsTr("Recordings")
                symbol: "waveform"

                Item {
                    width: parent.width
                    implicitHeight: change.implicitHeight
                    Text {
                        objectName: "recordingsFolder"
                        anchors.left: parent.left
                        anchors.right: change.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.controller ? Pages.abbreviatedPath(page.controller.recordingsFolder) : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.pixelSize: 11
                        color: page.theme.secondary
                    }
                    SmallButton {
                        id: change
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        theme: page.theme
                        text: qsTr("Change…")
                        onClicked: page.controller.chooseRecordingsFolder()
                    }
                }
                Text {
                    text: qsTr("24-bit WAV at the output’s sample rate.")
                    font.pixelSize: 11
                    color: page.theme.secondary
                }
            }

            SettingsGroup {
                width: parent.width
                theme: page.theme
                title: qsTr("Volume & Safety")
                symbol: "shield.lefthalf.filled"
                readonly property var note: Pages.limitNote(page.settings.volumeLimit)

                Item {
                    width: parent.width
                    implicitHeight: limitMenu.implicitHeight
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Maximum app volume")
                        font.pixelSize: 12
                        color: page.theme.primary
                    }
                    MenuButton {
                        id: limitMenu
                        objectName: "volumeLimitMenu"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        theme: page.theme
                        Accessible.name: qsTr("Maximum app volume")
                        readonly property var choices: Pages.volumeLimitChoices
                        text: {
                            for (const c of choices)
                                if (Math.abs(c.value - page.settings.volumeLimit) < 1e-6) return c.title
                            return choices[0].title
                        }
                        entries: choices.map(c => ({ kind: "item", text: c.title, key: c.value,
                                                     checked: Math.abs(c.value - page.settings.volumeLimit) < 1e-6 }))
                        onTriggered: key => page.controller.volumeLimit = key
                    }
                }
                // As tall as the longest of the notes, so that choosing a limit never moves the
                // switches below it.
                Item {
                    id: noteBox
                    width: parent.width
                    height: {
                        let tallest = limitNote.implicitHeight
                        for (let i = 0; i < noteSizes.count; ++i)
                            if (noteSizes.itemAt(i))
                                tallest = Math.max(tallest, noteSizes.itemAt(i).implicitHeight)
                        return tallest
                    }
                    Repeater {
                        id: noteSizes
                        model: Pages.volumeLimitChoices
                        Text {
                            required property var modelData
                            visible: false
                            width: noteBox.width
                            text: Pages.limitNote(modelData.value).text
                            wrapMode: Text.Wrap
                            font.pixelSize: 11
                        }
                    }
                    Text {
                        id: limitNote
                        objectName: "limitNote"
                        property bool warning: noteBox.parent.parent.note.warning
                        width: parent.width
                        text: noteBox.parent.parent.note.text
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: warning ? page.theme.orange : page.theme.secondary
                    }
                }
                ToggleSwitch {
                    objectName: "autoHeadroom"
                    width: parent.width
                    theme: page.theme
                    text: qsTr("Equalizer auto headroom")
                    checked: page.settings.eqAutoHeadroom === true
                    onSwitched: on => page.controller.setEqAutoHeadroom(on)
                }
                Text {
                    width: parent.width
                    text: qsTr("Keeps the overall loudness unchanged when the equalizer is on, so EQ changes the tone, not the level. Peaks are limited to −1 dBFS.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: page.theme.secondary
                }
            }

            SettingsGroup {
                width: parent.width
                theme: page.theme
                title: qsTr("Appearance")
                symbol: "circle.lefthalf.filled"
                readonly property var appearance: page.settings.appearance || ({})

                Row {
                    objectName: "themePicker"
                    Accessible.role: Accessible.Grouping
                    Accessible.name: qsTr("Theme")
                    spacing: 0
                    Repeater {
                        model: [{ code: "system", title: qsTr("System") }, { code: "light", title: qsTr("Light") },
                                { code: "dark", title: qsTr("Dark") }]
                        AbstractButton {
                            id: segment
                            required property var modelData
                            readonly property bool selected: parent.parent.parent.appearance.theme === modelData.code
                            objectName: "theme:" + modelData.code
                            text: modelData.title
                            focusPolicy: Qt.StrongFocus
                            // Checkable and exclusive, so assistive technology reads which one is
                            // chosen; clicking the chosen one keeps it.
                            checkable: true
                            autoExclusive: true
                            checked: selected
                            Accessible.name: text
                            Accessible.role: Accessible.RadioButton
                            Keys.onReturnPressed: clicked()
                            padding: 0
                            implicitWidth: 78
                            implicitHeight: 22
                            onClicked: page.controller.setTheme(modelData.code)
                            background: Rectangle {
                                radius: 5
                                color: segment.selected ? page.theme.accent
                                                        : page.theme.withOpacity(page.theme.primary, 0.06)
                            }
                            FocusRing { theme: page.theme; radius: 7 }
                            contentItem: Text {
                                text: segment.text
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.pixelSize: 11
                                color: segment.selected ? page.theme.textOnAccent : page.theme.primary
                            }
                        }
                    }
                }
                ToggleSwitch {
                    width: parent.width
                    theme: page.theme
                    text: qsTr("Glass effect")
                    checked: parent.parent.appearance.glass === true
                    onSwitched: on => page.controller.setGlass(on)
                }
                ToggleSwitch {
                    width: parent.width
                    theme: page.theme
                    text: qsTr("Animations")
                    checked: parent.parent.appearance.animations === true
                    onSwitched: on => page.controller.setAnimations(on)
                }
                ToggleSwitch {
                    width: parent.width
                    theme: page.theme
                    text: qsTr("Live level meters")
                    checked: parent.parent.appearance.levelMeters === true
                    onSwitched: on => page.controller.setLevelMeters(on)
                }
                Text {
                    width: parent.width
                    text: qsTr("Turning off meters and animations saves a little CPU while the panel is open. Sound processing is not affected.")
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: page.theme.secondary
                }
            }

            SettingsGroup {
                width: parent.width
                theme: page.theme
                title: qsTr("General")
                symbol: "gearshape"

                Item {
                    width: parent.width
                    implicitHeight: languageMenu.implicitHeight
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Language")
                        font.pixelSize: 12
                        color: page.theme.primary
                    }
                    MenuButton {
                        id: languageMenu
                        objectName: "languageMenu"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        theme: page.theme
                        Accessible.name: qsTr("Language")
                        readonly property var choices: Pages.languageChoices
                        text: {
                            for (const c of choices)
                                if (c.code === page.language) return c.title
                            return choices[0].title
                        }
                        entries: choices.map(c => ({ kind: "item", text: c.title, key: c.code,
                                                     checked: c.code === page.language }))
                        onTriggered: key => {
                            page.language = key
                            page.languageStore.set(key)
                            page.languageChanged = true
                        }
                    }
                }
                SmallButton {
                    objectName: "restartButton"
                    visible: page.languageChanged
                    theme: page.theme
                    text: qsTr("Restart to Apply")
                    onClicked: page.languageStore.relaunch()
                }
                ToggleSwitch {
                    objectName: "launchAtLogin"
                    width: parent.width
                    theme: page.theme
                    text: qsTr("Launch at login")
                    checked: page.controller ? page.controller.launchAtLogin : false
                    onSwitched: on => page.controller.launchAtLogin = on
                }
                SmallButton {
                    objectName: "resetApps"
                    theme: page.theme
                    text: qsTr("Reset All App Volumes and EQ")
                    enabled: page.controller ? page.controller.hasAppSettings : false
                    onClicked: page.controller.resetAppSettings()
                }
            }

            Item {
                objectName: "aboutRow"
                width: parent.width
                implicitHeight: about.implicitHeight
                LinkButton {
                    id: about
                    objectName: "aboutButton"
                    theme: page.theme
                    text: Pages.aboutTitle(page.version)
                    onClicked: if (page.panel) page.panel.showAbout()
                }
                LinkButton {
                    objectName: "siteLink"
                    visible: page.siteText.length > 0
                    anchors.right: parent.right
                    theme: page.theme
                    text: page.siteText
                    onClicked: Qt.openUrlExternally(page.panel.makerSiteURL)
                }
            }
        }
    }
}
