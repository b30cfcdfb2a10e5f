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

// Tool codes of the measurement toolbar's clicked signal; 24 to 27 are unassigned, and the codes
// from 28 on come from keys of the main window, never from the toolbar.
enum eActType {
    ActSelect = 0,
    ActPoint = 1,
    ActAngle = 2,
    Act4PtAngle = 3,
    ActArrow = 4,
    ActArbLine = 5,
    ActHLine = 6,
    ActVLine = 7,
    ActParallel = 8,
    ActTwoParallels = 9,
    ActVertical = 10,
    Act4PtVertical = 11,
    ActArc = 12,
    ActCurve = 13,
    ActRect = 14,
    ActEllipse = 15,
    ActCircle = 16,
    Act2PtCircle = 17,
    Act3PtCircle = 18,
    ActTwoCircles = 19,
    Act3PtTwoCircles = 20,
    ActAnnulus = 21,
    ActPolygon = 22,
    ActText = 23,
    ActMoveLeft = 28,
    ActMoveRight = 29,
    ActMoveUp = 30,
    ActMoveDown = 31,
    ActDeleteSelected = 32,
};
