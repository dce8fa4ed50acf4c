// Word counts in a ds_map and values in a ds_list.
// result: 48001055
var m, l, i, k, s, n;
m = ds_map_create()
l = ds_list_create()
for (i = 0; i < 1000000; i += 1) {
    k = "k" + string(i mod 1000)
    if (ds_map_exists(m, k)) ds_map_replace(m, k, ds_map_find_value(m, k) + 1)
    else ds_map_add(m, k, 1)
    ds_list_add(l, i mod 97)
}
s = 0
n = ds_list_size(l)
for (i = 0; i < n; i += 1) s += ds_list_find_value(l, i)
s += ds_map_find_value(m, "k7") + ds_map_size(m)
ds_map_destroy(m)
ds_list_destroy(l)
return s
