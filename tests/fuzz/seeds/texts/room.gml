global.count = 0;
global.label = "room";
