# A large dab in the peer sculpt program, timed the way BM_DragStepLarge times ours: the same
# 1M-point icosphere (written by our runner), a brush of radius 2 scene units at the +Z pole
# (about 9.5k points under it), the pointer moving one pixel back and forth between dabs.
# A stroke of 201 dabs minus a stroke of one, over 200: the per-dab cost without the stroke's
# start and end. Run by large_dab_side_by_side.sh inside the peer's window (its operators need one).
# Arguments after "--": OBJ path, DRAW or SMOOTH, rounds.
import bpy, sys, time, statistics
argv = sys.argv[sys.argv.index("--") + 1:]
path, tool, rounds = argv[0], argv[1], int(argv[2])
for o in list(bpy.data.objects):
    bpy.data.objects.remove(o, do_unlink=True)
bpy.ops.wm.obj_import(filepath=path)
ob = bpy.context.selected_objects[0]
bpy.context.view_layer.objects.active = ob
win = bpy.context.window_manager.windows[0]
area = max((a for a in win.screen.areas), key=lambda a: a.width * a.height)
area.type = 'VIEW_3D'
region = [r for r in area.regions if r.type == 'WINDOW'][0]
r3d = area.spaces[0].region_3d
r3d.view_perspective = 'PERSP'
r3d.view_location = (0.0, 0.0, 0.0)
r3d.view_distance = 40.0
r3d.view_rotation = (1.0, 0.0, 0.0, 0.0)  # from above: the +Z pole under the region's centre
with bpy.context.temp_override(window=win, area=area, region=region):
    bpy.ops.object.mode_set(mode='SCULPT')
ts = bpy.context.tool_settings
bpy.ops.paint.brush_select(sculpt_tool=tool)
brush = ts.sculpt.brush
brush.use_locked_size = 'SCENE'
ts.unified_paint_settings.use_locked_size = 'SCENE'
brush.unprojected_radius = 2.0
ts.unified_paint_settings.unprojected_radius = 2.0
brush.strength = 0.001
brush.spacing = 1
cx, cy = region.width / 2, region.height / 2
def stroke(n):
    items = []
    for i in range(n):
        items.append({"name": "", "location": (0.0, 0.0, 10.0), "mouse": (cx + (i & 1), cy),
                      "mouse_event": (cx + (i & 1), cy), "pen_flip": False, "pressure": 1.0,
                      "size": 50.0, "time": float(i), "is_start": i == 0, "x_tilt": 0.0, "y_tilt": 0.0})
    with bpy.context.temp_override(window=win, area=area, region=region):
        t = time.perf_counter()
        bpy.ops.sculpt.brush_stroke(stroke=items, mode='NORMAL')
        return time.perf_counter() - t
stroke(5)
per = []
for k in range(rounds):
    one = stroke(1)
    many = stroke(201)
    per.append((many - one) / 200.0 * 1000.0)
print("PEER_DAB", tool, "ms per dab:", " ".join("%.3f" % p for p in per), "median %.3f" % statistics.median(per), flush=True)
bpy.ops.wm.quit_blender()
