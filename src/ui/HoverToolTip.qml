import QtQuick
import QtQuick.Controls.Basic

// A control's own tool tip, open while `shown` holds, after the usual pause. The attached
// ToolTip is one tip shared by the window that takes its text when the pause starts and misses
// any change before it opens: a click during the pause (mute, expand) left it naming the click
// just made instead of the next one. This tip reads its text when it opens and follows it after.
ToolTip {
    property bool shown: false
    visible: shown && text.length > 0
    delay: 600
}
