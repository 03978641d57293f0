import QtQuick
import QtQuick.Controls.Basic
import Halvora.UI

// The equalizer of one application: the switch and preset menu, ten band sliders over the
// response curve, the preamp and, on request, the row that saves the curve as a preset.
Item {
    id: section
    objectName: "eqSection"
    property var controller: null
    property string bundleID
    property PanelTheme theme: PanelTheme {}
    // While not null the save row is shown holding the typed name.
    property var savingName: null

    readonly property var s: controller.appSettings.entry(bundleID)
    readonly property var userPresets: controller.userPresets
    // Off, the equalizer is dimmed but stays readable: white knobs on a light panel need more of
    // their outline than on a dark one.
    readonly property real blockOpacity: s.eqEnabled ? 1 : theme.dark ? 0.45 : 0.6

    implicitHeight: column.implicitHeight

    function store(changes) { controller.updateAppSettings(bundleID, changes) }

    function setBand(i, v) {
        const gains = s.eqGains.slice()
        gains[i] = v
        store({ eqGains: gains, eqPresetName: "", eqEnabled: true })
    }

    function menuEntries() {
        const current = s.eqPresetName
        let out = []
        for (const group of controller.presetGroups) {
            out.push({ kind: "header", text: qsTranslate("EQPresets", group.title) })
            for (const p of group.presets)
                out.push({ kind: "item", text: Pages.presetTitle(p.name), checked: p.name === current,
                           key: { action: "apply", name: p.name } })
        }
        if (userPresets.length > 0) {
            out.push({ kind: "header", text: qsTr("My Presets") })
            for (const p of userPresets)
                out.push({ kind: "item", text: p.name, checked: p.name === current,
                           key: { action: "apply", name: p.name } })
        }
        out.push({ kind: "separator" })
        out.push({ kind: "item", text: qsTr("Save Current as Preset…"), key: { action: "save" } })
        if (userPresets.length > 0)
            out.push({ kind: "submenu", text: qsTr("Delete Preset"),
                       entries: userPresets.map(p => ({ kind: "item", text: p.name,
                                                       key: { action: "delete", name: p.name } })) })
        out.push({ kind: "item", text: qsTr("Reset to Flat"), key: { action: "flat" } })
        return out
    }

    function choose(key) {
        if (key.action === "apply") {
            controller.applyPreset(key.name, bundleID)
        } else if (key.action === "save") {
            savingName = Pages.initialSavingName(s.eqPresetName, userPresets)
            nameField.forceActiveFocus()
        } else if (key.action === "delete") {
            controller.deleteUserPreset(key.name)
        } else if (key.action === "flat") {
            controller.applyPreset("Flat", bundleID)
            store({ eqPreamp: 0 })
        }
    }

    function save() {
        if (savingName !== null)
            controller.saveUserPreset(savingName, bundleID)
        closeSaveRow()
    }
    // The keys go back to the preset menu the row came from.
    function closeSaveRow() {
        const hadFocus = saveRow.activeFocus
        savingName = null
        if (hadFocus)
            presetMenu.forceActiveFocus(Qt.OtherFocusReason)
    }
    // Escape anywhere in the section closes the open save row before it closes the panel.
    Keys.onEscapePressed: event => {
        if (savingName !== null)
            closeSaveRow()
        else
            event.accepted = false
    }

    Column {
        id: column
        width: section.width
        spacing: 8

        Item {
            width: parent.width
            implicitHeight: Math.max(eqSwitch.implicitHeight, presetMenu.implicitHeight)
            ToggleSwitch {
                id: eqSwitch
                objectName: "eqSwitch"
                anchors.verticalCenter: parent.verticalCenter
                mini: true
                symbol: "slider.vertical.3"
                text: qsTr("Equalizer")
                labelColour: section.theme.secondary
                theme: section.theme
                checked: section.s.eqEnabled
                onSwitched: on => section.store({ eqEnabled: on })
            }
            MenuButton {
                id: presetMenu
                objectName: "presetMenu"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                theme: section.theme
                fontSize: 11
                text: Pages.presetTitle(section.s.eqPresetName)
                entries: section.menuEntries()
                onTriggered: key => section.choose(key)
            }
        }

        Item {
            id: block
            objectName: "curveBlock"
            width: parent.width
            height: 96 + 4 + 12
            opacity: section.blockOpacity

            ResponseCurve {
                objectName: "responseCurve"
                anchors.fill: parent
                anchors.bottomMargin: 16
                gains: section.s.eqGains
                preamp: section.s.eqPreamp
                active: section.s.eqEnabled
                primary: section.theme.primary
                Accessible.ignored: true
            }
            Row {
                anchors.bottom: parent.bottom
                Repeater {
                    model: 10
                    Column {
                        required property int index
                        width: block.width / 10
                        spacing: 4
                        VerticalSlider {
                            id: bandSlider
                            objectName: "band" + index
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: parent.width
                            height: 96
                            theme: section.theme
                            value: section.s.eqGains[index]
                            Accessible.name: qsTr("%1, %2").arg(Pages.bandAccessibleName(index)).arg(Pages.decibels(value))
                            Accessible.description: Pages.decibels(value)
                            HoverToolTip {
                                text: Pages.bandToolTip(index, bandSlider.value)
                                shown: bandHover.hovered
                            }
                            HoverHandler { id: bandHover }
                            onMoved: v => section.setBand(index, v)
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: Pages.bandLabels[index]
                            font.pixelSize: 8
                            font.weight: Font.Medium
                            color: section.theme.secondary
                        }
                    }
                }
            }
        }

        Row {
            id: preampRow
            width: parent.width
            spacing: 8
            opacity: section.blockOpacity
            Text {
                id: preampLabel
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Preamp")
                font.pixelSize: 10
                color: section.theme.secondary
            }
            SmallSlider {
                id: preamp
                objectName: "preampSlider"
                anchors.verticalCenter: parent.verticalCenter
                width: preampRow.width - preampLabel.width - preampValue.width - 2 * preampRow.spacing
                from: -12
                to: 12
                fillOrigin: 0
                value: section.s.eqPreamp
                Accessible.name: qsTr("Preamp, %1").arg(Pages.decibels(section.s.eqPreamp))
                Accessible.description: Pages.decibels(section.s.eqPreamp)
                onMoved: section.store({ eqPreamp: Math.round(value) })
                mini: true
                theme: section.theme
            }
            Text {
                id: preampValue
                objectName: "preampValue"
                anchors.verticalCenter: parent.verticalCenter
                width: 44
                horizontalAlignment: Text.AlignRight
                text: Pages.gainText(section.s.eqPreamp)
                font.pixelSize: 10
                color: section.theme.secondary
                HoverToolTip {
                    text: qsTr("Double-click to reset")
                    shown: preampHover.hovered
                }
                HoverHandler { id: preampHover }
                TapHandler { onDoubleTapped: section.store({ eqPreamp: 0 }) }
            }
        }

        Row {
            id: saveRow
            objectName: "saveRow"
            visible: section.savingName !== null
            width: parent.width
            spacing: 6
            TextField {
                id: nameField
                objectName: "presetNameField"
                anchors.verticalCenter: parent.verticalCenter
                width: saveRow.width - saveButton.width - cancelButton.width - 2 * saveRow.spacing
                placeholderText: qsTr("Preset name")
                text: section.savingName !== null ? section.savingName : ""
                font.pixelSize: 11
                padding: 3
                color: section.theme.primary
                placeholderTextColor: section.theme.tertiary
                onTextEdited: section.savingName = text
                onAccepted: section.save()
                background: Rectangle {
                    radius: 4
                    color: section.theme.dark ? Qt.rgba(1, 1, 1, 0.06) : "white"
                    border.width: 1
                    border.color: nameField.activeFocus ? section.theme.accent
                                                        : section.theme.withOpacity(section.theme.primary, 0.2)
                }
            }
            SmallButton {
                id: saveButton
                objectName: "saveButton"
                anchors.verticalCenter: parent.verticalCenter
                theme: section.theme
                isDefault: true
                text: qsTr("Save")
                enabled: section.savingName !== null && Pages.canSavePresetName(section.savingName)
                onClicked: section.save()
            }
            SmallButton {
                id: cancelButton
                objectName: "cancelButton"
                anchors.verticalCenter: parent.verticalCenter
                theme: section.theme
                text: qsTr("Cancel")
                onClicked: section.closeSaveRow()
            }
        }
    }
}
