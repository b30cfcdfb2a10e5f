// Messages and tool identifiers shared by the canvases, the measurement table and the window.
#pragma once

enum eViewType { ViewVideo = 0, ViewImage = 1, ViewPro = 2 };

enum eMMsg {
    MM_None = 0,
    MM_ShapeAdded,
    MM_ShapeRemoved,
    MM_SelectOne,
    MM_SelectRange,
    MM_Update,
    MM_ModeReset,
    MM_SelectAdd,
    MM_Cursor,
};

enum eActType {
    ActSelect = 0,
    ActLine,
    ActRect,
    ActCircle,
    ActAngle,
    ActText,
};
