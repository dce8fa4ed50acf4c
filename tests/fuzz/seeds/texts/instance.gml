image_angle = 45; global.count += 1;
