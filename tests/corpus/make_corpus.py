#!/usr/bin/python3
"""Makes a corpus of real TIFF files: what ImageMagick, vips, Pillow, tifffile, GDAL and
libtiff's tools write from a few source pictures, with their defaults and their common
options, and a copy of the public sample files.

usage: make_corpus.py OUT [--samples DIR] [--jobs N]

Every file is made by one shell command run in OUT (its recipe). OUT/manifest.tsv lists each
file that was made (PATH, PRODUCER, RECIPE, tab-separated); OUT/skipped.tsv lists the recipes
a tool refused, with what it said. Files already made are kept, so a second run is quick."""

import argparse
import concurrent.futures
import os
import subprocess
import sys

CONVERT = "/usr/bin/convert"  # ImageMagick itself, whatever else is first on the PATH
PY = "/usr/bin/python3"


def sources():
    """The source pictures, as (name, command); each writes src/NAME."""
    text = ("-font DejaVu-Sans -fill black -pointsize 22 "
            "-annotate +40+60 'Each row of a page goes to the host one strip at a time,' "
            "-annotate +40+100 'bounded so that one strip fits the input buffer.' "
            "-pointsize 40 -annotate +40+180 'TIFF 0123456789' "
            "-draw 'rectangle 40,220 560,226' -draw 'circle 300,320 300,360'")
    return [
        ("rose.png", f"{CONVERT} rose: src/rose.png"),
        ("photo.png", f"{CONVERT} rose: -resize 640x420! src/photo.png"),
        ("logo.png", f"{CONVERT} logo: -resize 50% src/logo.png"),
        ("wizard.png", f"{CONVERT} wizard: -resize 60% src/wizard.png"),
        ("grad.png", f"{CONVERT} -size 256x160 gradient:white-black -colorspace gray -depth 8 src/grad.png"),
        ("grad16.png",
         f"{CONVERT} -size 300x200 gradient:black-white -colorspace gray -depth 16 src/grad16.png"),
        ("cgrad.png", f"{CONVERT} -size 300x200 gradient:red-blue -depth 8 src/cgrad.png"),
        ("cgrad16.png", f"{CONVERT} -size 300x200 gradient:yellow-navy -depth 16 src/cgrad16.png"),
        ("text.png", f"{CONVERT} -size 600x400 xc:white {text} -colorspace gray -depth 8 src/text.png"),
        ("page.png",
         f"{CONVERT} -size 1728x600 xc:white {text} -monochrome src/page.png"),
        ("alpha.png",
         f"{CONVERT} src/photo.png \\( -size 640x420 gradient:white-black \\) -alpha off "
         "-compose CopyOpacity -composite src/alpha.png"),
        ("wide.png", f"{CONVERT} rose: -resize 5000x240! src/wide.png"),
        # ImageMagick's policy refuses pictures this long; numpy draws them.
        ("widest.png",
         f"{PY} -c \"import numpy as np; from PIL import Image; x=np.arange(21844); "
         "a=np.stack([x*255//21843, (x*7)%256, 255-x*255//21843], -1)[None].repeat(12, 0); "
         "Image.fromarray(a.astype(np.uint8)).save('src/widest.png')\""),
        ("tall.png",
         f"{PY} -c \"import numpy as np; from PIL import Image; y=np.arange(65535); "
         "a=((y*255//65534)[:, None] ^ np.arange(24)[None]).astype(np.uint8); "
         "Image.fromarray(a).save('src/tall.png')\""),
    ]


def recipes(samples):
    """Every file of the corpus, as (producer, name, command)."""
    out = []

    def add(producer, name, command):
        out.append((producer, f"files/{producer}/{name}.tif", command))

    # ImageMagick: compressions by image type, sample depths, CMYK, tiles, byte order,
    # predictor, planes, wide pictures and its defaults.
    im = lambda src, opts, dst: f"{CONVERT} src/{src} {opts} {dst}"
    for src in ("rose.png", "logo.png", "photo.png", "grad.png", "text.png", "wide.png"):
        name = f"default-{src[:-4]}"
        add("imagemagick", name, im(src, "", f"files/imagemagick/{name}.tif"))
    for src in ("photo.png", "logo.png"):
        for kind in ("grayscale", "palette", "truecolor", "truecoloralpha"):
            for comp in ("none", "lzw", "zip", "jpeg", "rle"):
                name = f"{src[:-4]}-{kind}-{comp}"
                add("imagemagick", name,
                    im(src, f"-type {kind} -compress {comp}", f"files/imagemagick/{name}.tif"))
    for src in ("text.png", "logo.png", "page.png"):
        for comp in ("none", "lzw", "zip", "rle", "group4", "fax"):
            name = f"{src[:-4]}-bilevel-{comp}"
            add("imagemagick", name,
                im(src, f"-type bilevel -compress {comp}", f"files/imagemagick/{name}.tif"))
    for depth in (1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16):
        for comp in ("none", "lzw", "zip"):
            name = f"grad-depth{depth}-{comp}"
            add("imagemagick", name, im("grad.png", f"-depth {depth} -compress {comp}",
                                        f"files/imagemagick/{name}.tif"))
    for depth in (2, 4):
        name = f"photo-palette-depth{depth}"
        add("imagemagick", name, im("photo.png", f"-colors {1 << depth} -type palette "
                                    f"-depth {depth} -compress lzw",
                                    f"files/imagemagick/{name}.tif"))
    for comp in ("none", "lzw", "zip"):
        name = f"cgrad16-truecolor-{comp}"
        add("imagemagick", name, im("cgrad16.png", f"-depth 16 -compress {comp}",
                                    f"files/imagemagick/{name}.tif"))
    for comp in ("none", "lzw", "zip", "jpeg"):
        name = f"photo-cmyk-{comp}"
        add("imagemagick", name, im("photo.png", f"-colorspace cmyk -compress {comp}",
                                    f"files/imagemagick/{name}.tif"))
    for comp in ("none", "lzw", "zip", "jpeg"):
        for src in ("photo.png", "grad.png"):
            name = f"{src[:-4]}-tiles-{comp}"
            add("imagemagick", name, im(src, f"-define tiff:tile-geometry=256x256 -compress {comp}",
                                        f"files/imagemagick/{name}.tif"))
    for src, opts in (("photo.png", "-compress none"), ("photo.png", "-compress lzw"),
                      ("grad16.png", "-depth 16 -compress none"),
                      ("cgrad16.png", "-depth 16 -compress lzw"),
                      ("text.png", "-type bilevel -compress group4")):
        name = f"{src[:-4]}-msb-{opts.split()[-1]}" + ("-16" if "16" in opts else "")
        add("imagemagick", name, im(src, f"-define tiff:endian=msb {opts}",
                                    f"files/imagemagick/{name}.tif"))
    for src, depth in (("photo.png", 8), ("cgrad16.png", 16), ("grad.png", 8),
                       ("grad16.png", 16)):
        for comp in ("lzw", "zip"):
            name = f"{src[:-4]}-predictor-{comp}"
            add("imagemagick", name, im(src, f"-depth {depth} -define tiff:predictor=2 "
                                        f"-compress {comp}", f"files/imagemagick/{name}.tif"))
    for comp in ("none", "lzw", "zip"):
        name = f"photo-planar-{comp}"
        add("imagemagick", name, im("photo.png", f"-interlace plane -compress {comp}",
                                    f"files/imagemagick/{name}.tif"))
    for comp in ("none", "lzw", "jpeg"):
        name = f"wide-{comp}"
        add("imagemagick", name, im("wide.png", f"-compress {comp}",
                                    f"files/imagemagick/{name}.tif"))
    add("imagemagick", "wide-grayscale",
        im("wide.png", "-type grayscale -compress lzw", "files/imagemagick/wide-grayscale.tif"))
    add("imagemagick", "alpha-default", im("alpha.png", "", "files/imagemagick/alpha-default.tif"))
    add("imagemagick", "alpha-grayscalealpha",
        im("alpha.png", "-type grayscalealpha", "files/imagemagick/alpha-grayscalealpha.tif"))
    for name, src, opts in (
            ("alpha-associated", "alpha.png", "-define tiff:alpha=associated -compress lzw"),
            ("alpha-unassociated", "alpha.png", "-define tiff:alpha=unassociated"),
            ("photo-fill-lsb", "photo.png", "-define tiff:fill-order=lsb -compress lzw"),
            ("text-fill-lsb-g4", "text.png", "-type bilevel -define tiff:fill-order=lsb "
             "-compress group4"),
            ("grad-miniswhite", "grad.png", "-define tiff:photometric=min-is-white "
             "-compress none"),
            ("grad-float32", "grad.png", "-define quantum:format=floating-point -depth 32"),
            ("photo-jpeg-q50", "photo.png", "-compress jpeg -quality 50"),
            ("photo-endian-lsb", "photo.png", "-endian LSB -compress lzw"),
            ("photo-rows1-lzw", "photo.png", "-define tiff:rows-per-strip=1 -compress lzw"),
            ("photo-tiles16", "photo.png", "-define tiff:tile-geometry=16x16 -compress lzw"),
            ("logo-palette-tiles", "logo.png", "-type palette -define tiff:tile-geometry=64x64 "
             "-compress lzw"),
            ("grad-depth16-msb-predictor", "grad16.png", "-depth 16 -define tiff:endian=msb "
             "-define tiff:predictor=2 -compress lzw"),
            ("wizard-default", "wizard.png", ""),
            ("wizard-cmyk-planar", "wizard.png", "-colorspace cmyk -interlace plane "
             "-compress lzw")):
        add("imagemagick", name, im(src, opts, f"files/imagemagick/{name}.tif"))
    add("imagemagick", "rose-rows8",
        im("rose.png", "-define tiff:rows-per-strip=8 -compress lzw",
           "files/imagemagick/rose-rows8.tif"))

    # vips: strips and tiles, each compression, pyramids, BigTIFF, 16 bits, alpha, 1 bit.
    def vips(src, opts, name):
        return f"vips tiffsave src/{src} files/vips/{name}.tif {opts}"

    for src in ("photo.png", "grad.png"):
        for comp in ("none", "lzw", "deflate", "jpeg", "packbits", "zstd", "webp"):
            for layout in ("", "--tile --tile-width 128 --tile-height 128"):
                name = f"{src[:-4]}-{comp}" + ("-tiles" if layout else "")
                add("vips", name, vips(src, f"--compression {comp} {layout}", name))
    add("vips", "photo-pyramid-jpeg",
        vips("photo.png", "--tile --pyramid --compression jpeg --tile-width 128 "
             "--tile-height 128", "photo-pyramid-jpeg"))
    add("vips", "photo-pyramid-deflate",
        vips("photo.png", "--tile --pyramid --compression deflate", "photo-pyramid-deflate"))
    add("vips", "photo-bigtiff", vips("photo.png", "--bigtiff", "photo-bigtiff"))
    add("vips", "photo-bigtiff-lzw-tiles",
        vips("photo.png", "--bigtiff --compression lzw --tile", "photo-bigtiff-lzw-tiles"))
    add("vips", "photo-lzw-predictor",
        vips("photo.png", "--compression lzw --predictor horizontal", "photo-lzw-predictor"))
    add("vips", "photo-deflate-predictor",
        vips("photo.png", "--compression deflate --predictor horizontal",
             "photo-deflate-predictor"))
    for name, src, opts in (("photo-jpeg-q30", "photo.png", "--compression jpeg --Q 30"),
                            ("grad-miniswhite", "grad.png", "--miniswhite"),
                            ("photo-tiles16", "photo.png", "--tile --tile-width 16 "
                             "--tile-height 16"),
                            ("photo-subifd-pyramid", "photo.png", "--tile --pyramid --subifd "
                             "--compression deflate"),
                            ("photo-jpeg-tiles-rgbjpeg", "photo.png", "--compression jpeg "
                             "--tile --rgbjpeg"),
                            ("wizard-lzw", "wizard.png", "--compression lzw")):
        add("vips", name, vips(src, opts, name))
    add("vips", "grad16", vips("grad16.png", "", "grad16"))
    add("vips", "cgrad16-lzw", vips("cgrad16.png", "--compression lzw", "cgrad16-lzw"))
    add("vips", "alpha", vips("alpha.png", "", "alpha"))
    add("vips", "alpha-deflate-tiles",
        vips("alpha.png", "--compression deflate --tile", "alpha-deflate-tiles"))
    add("vips", "text-squash", vips("text.png", "--bitdepth 1", "text-squash"))
    add("vips", "text-ccittfax4", vips("page.png", "--compression ccittfax4 --bitdepth 1",
                                       "text-ccittfax4"))
    add("vips", "grad-bitdepth4", vips("grad.png", "--bitdepth 4", "grad-bitdepth4"))
    add("vips", "wide", vips("wide.png", "", "wide"))
    add("vips", "widest-lzw", vips("widest.png", "--compression lzw", "widest-lzw"))
    add("vips", "tall", vips("tall.png", "", "tall"))
    add("vips", "tall-bilevel-ccittfax4",
        vips("tall.png", "--compression ccittfax4 --bitdepth 1", "tall-bilevel-ccittfax4"))
    add("vips", "wide-jpeg-tiles", vips("wide.png", "--compression jpeg --tile", "wide-jpeg-tiles"))

    # Pillow: every compression it offers, for every mode it can write with it.
    modes = {"1": "text.png", "L": "grad.png", "P": "photo.png", "RGB": "photo.png",
             "RGBA": "alpha.png", "CMYK": "photo.png", "I;16": "grad16.png", "LA": "alpha.png"}
    compressions = ["None", "'raw'", "'tiff_lzw'", "'tiff_adobe_deflate'", "'tiff_deflate'",
                    "'packbits'", "'jpeg'", "'lzma'", "'zstd'", "'webp'", "'group3'",
                    "'group4'", "'tiff_ccitt'", "'tiff_raw_16'", "'tiff_sgilog'",
                    "'tiff_thunderscan'", "'tiff_jpeg'"]
    for mode, src in modes.items():
        for comp in compressions:
            # The fax codes are for bilevel pictures only; Pillow refuses what else it cannot
            # write, and the refusal goes to skipped.tsv.
            if comp in ("'group3'", "'group4'", "'tiff_ccitt'") and mode != "1":
                continue
            label = comp.strip("'").replace("None", "default")
            name = f"{mode.replace(';', '')}-{label}"
            convert = f"Image.open('src/{src}')"
            if mode == "I;16":
                convert += ".convert('I;16')"
            elif mode == "P":
                convert += ".convert('RGB').quantize(200)"
            else:
                convert += f".convert('{mode}')"
            add("pillow", name,
                f"{PY} -c \"from PIL import Image; im={convert}; "
                f"im.save('files/pillow/{name}.tif', compression={comp})\"")
    for mode, src in (("I", "grad16.png"), ("F", "grad.png"), ("I;16B", "grad16.png"),
                      ("RGBX", "photo.png")):
        name = mode.replace(";", "")
        add("pillow", name,
            f"{PY} -c \"from PIL import Image; im=Image.open('src/{src}').convert('{mode}' "
            f"if '{mode}' != 'I;16B' else 'I;16'); im=im if '{mode}' != 'I;16B' else "
            f"im.convert('I;16B'); im.save('files/pillow/{name}.tif')\"")
    for name, extra in (("RGB-lzw-rows16", "compression='tiff_lzw', rowsperstrip=16"),
                        ("RGB-jpeg-q30", "compression='jpeg', quality=30")):
        add("pillow", name,
            f"{PY} -c \"from PIL import Image; im=Image.open('src/photo.png').convert('RGB'); "
            f"im.save('files/pillow/{name}.tif', {extra})\"")

    # tifffile: tiles, planes, 16 and 32 bits, signed and float samples, predictor, BigTIFF,
    # photometric variants, byte orders.
    def tf(name, array, opts):
        return (f"{PY} -c \"import numpy as np, tifffile; from PIL import Image; "
                f"a={array}; tifffile.imwrite('files/tifffile/{name}.tif', a, {opts})\"")

    rgb = "np.asarray(Image.open('src/photo.png').convert('RGB'))"
    grey = "np.asarray(Image.open('src/grad.png').convert('L'))"
    grey16 = "np.asarray(Image.open('src/grad16.png')).astype(np.uint16)"
    rgb16 = "(np.asarray(Image.open('src/photo.png').convert('RGB')).astype(np.uint16)*257)"
    rgba = "np.asarray(Image.open('src/alpha.png').convert('RGBA'))"
    for name, array, opts in (
            ("rgb", rgb, "photometric='rgb'"),
            ("rgb-default", rgb, ""),
            ("grey", grey, "photometric='minisblack'"),
            ("grey-miniswhite", grey, "photometric='miniswhite'"),
            ("rgb-tiles16", rgb, "photometric='rgb', tile=(16, 16)"),
            ("rgb-tiles256", rgb, "photometric='rgb', tile=(256, 256)"),
            ("grey-tiles", grey, "tile=(64, 64)"),
            ("rgb-planar", rgb + ".transpose(2, 0, 1)", "photometric='rgb', "
             "planarconfig='separate'"),
            ("rgb-planar-tiles", rgb + ".transpose(2, 0, 1)", "photometric='rgb', "
             "planarconfig='separate', "
             "tile=(128, 128)"),
            ("grey16", grey16, "photometric='minisblack'"),
            ("grey16-be", grey16, "photometric='minisblack', byteorder='>'"),
            ("grey16-zlib-predictor", grey16, "compression='zlib', predictor=True"),
            ("rgb16", rgb16, "photometric='rgb'"),
            ("rgb16-be", rgb16, "photometric='rgb', byteorder='>'"),
            ("rgb16-zlib-predictor-be", rgb16, "photometric='rgb', compression='zlib', "
             "predictor=True, byteorder='>'"),
            ("grey32", "np.asarray(Image.open('src/grad16.png')).astype(np.uint32)*65537",
             "photometric='minisblack'"),
            ("grey-int16", "(np.asarray(Image.open('src/grad16.png')).astype(np.int32)-32768)"
             ".astype(np.int16)", "photometric='minisblack'"),
            ("grey-float32", grey + ".astype(np.float32)/255", "photometric='minisblack'"),
            ("rgb-zlib", rgb, "photometric='rgb', compression='zlib'"),
            ("rgb-zlib-predictor", rgb, "photometric='rgb', compression='zlib', predictor=True"),
            ("rgb-lzma", rgb, "photometric='rgb', compression='lzma'"),
            ("rgb-bigtiff", rgb, "photometric='rgb', bigtiff=True"),
            ("rgb-bigtiff-tiles", rgb, "photometric='rgb', bigtiff=True, tile=(64, 64)"),
            ("rgb-be", rgb, "photometric='rgb', byteorder='>'"),
            ("rgba", rgba, "photometric='rgb', extrasamples=['unassalpha']"),
            ("rgba-assoc", rgba, "photometric='rgb', extrasamples=['assocalpha']"),
            ("rgb-extra-unspecified", rgba, "photometric='rgb', extrasamples=['unspecified']"),
            ("rgba-planar", rgba + ".transpose(2, 0, 1)", "photometric='rgb', "
             "planarconfig='separate', "
             "extrasamples=['unassalpha']"),
            ("palette", "np.asarray(Image.open('src/photo.png').convert('RGB').quantize(256))",
             "photometric='palette', colormap=np.asarray(Image.open('src/photo.png')"
             ".convert('RGB').quantize(256).getpalette()[:768], np.uint16).reshape(256, 3).T*257"),
            ("bilevel", "np.asarray(Image.open('src/text.png').convert('1'))",
             "photometric='minisblack'"),
            ("rgb-rows7", rgb, "photometric='rgb', rowsperstrip=7"),
            ("ycbcr-declared", rgb, "photometric='ycbcr', subsampling=(1, 1)"),
            ("cmyk", "np.asarray(Image.open('src/photo.png').convert('CMYK'))",
             "photometric='separated'"),
            ("rgb-wide", "np.asarray(Image.open('src/wide.png').convert('RGB'))",
             "photometric='rgb'")):
        add("tifffile", name, tf(name, array, opts))

    # GDAL: each compression, tiles, planes, the predictor, 16 bits, BigTIFF and the COG
    # driver.
    def gdal(src, opts, name, driver="GTiff"):
        return (f"gdal_translate -q -of {driver} {opts} src/{src} files/gdal/{name}.tif && "
                f"rm -f files/gdal/{name}.tif.aux.xml")

    for src in ("photo.png", "grad.png"):
        for comp in ("NONE", "DEFLATE", "LZW", "JPEG", "ZSTD", "LZMA", "WEBP", "PACKBITS"):
            if comp == "WEBP" and src == "grad.png":
                continue
            for tiled in ("", "-co TILED=YES"):
                name = f"{src[:-4]}-{comp.lower()}" + ("-tiled" if tiled else "")
                add("gdal", name, gdal(src, f"-co COMPRESS={comp} {tiled}", name))
    for opts, name in (("-co INTERLEAVE=BAND", "photo-band"),
                       ("-co INTERLEAVE=BAND -co COMPRESS=LZW", "photo-band-lzw"),
                       ("-co COMPRESS=LZW -co PREDICTOR=2", "photo-lzw-predictor"),
                       ("-co COMPRESS=DEFLATE -co PREDICTOR=2", "photo-deflate-predictor"),
                       ("-co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR", "photo-jpeg-ycbcr"),
                       ("-co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co TILED=YES",
                        "photo-jpeg-ycbcr-tiled"),
                       ("-co BIGTIFF=YES", "photo-bigtiff"),
                       ):
        add("gdal", name, gdal("photo.png", opts, name))
    for bits, kind in ((2, "Byte"), (4, "Byte"), (7, "Byte"), (12, "UInt16")):
        name = f"grad-nbits{bits}"
        scale = f"-scale 0 255 0 {(1 << bits) - 1}"
        add("gdal", name, gdal("grad.png", f"-ot {kind} {scale} -co NBITS={bits}", name))
    for name, src, opts in (
            ("photo-tiled16", "photo.png", "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16"),
            ("photo-strips1", "photo.png", "-co BLOCKYSIZE=1 -co COMPRESS=LZW"),
            ("grad-nbits1", "grad.png", "-scale 0 255 0 1 -co NBITS=1"),
            ("grad-uint32", "grad.png", "-ot UInt32"),
            ("grad-miniswhite", "grad.png", "-co PHOTOMETRIC=MINISWHITE"),
            ("photo-jpeg-q40", "photo.png", "-co COMPRESS=JPEG -co JPEG_QUALITY=40"),
            ("photo-zstd-predictor", "photo.png", "-co COMPRESS=ZSTD -co PREDICTOR=2"),
            ("photo-lzma-predictor-band", "photo.png", "-co COMPRESS=LZMA -co PREDICTOR=2 "
             "-co INTERLEAVE=BAND"),
            ("photo-webp-lossless", "photo.png", "-co COMPRESS=WEBP -co WEBP_LOSSLESS=YES"),
            ("photo-deflate-level9-tiled", "photo.png", "-co COMPRESS=DEFLATE -co ZLEVEL=9 "
             "-co TILED=YES"),
            ("photo-cmyk", "photo.png", "-co PHOTOMETRIC=CMYK"),
            ("alpha-premultiplied", "alpha.png", "-co ALPHA=PREMULTIPLIED"),
            ("photo-sparse", "photo.png", "-co SPARSE_OK=TRUE -co TILED=YES")):
        add("gdal", name, gdal(src, opts, name))
    add("gdal", "grad16", gdal("grad16.png", "-ot UInt16", "grad16"))
    add("gdal", "grad16-deflate-predictor",
        gdal("grad16.png", "-ot UInt16 -co COMPRESS=DEFLATE -co PREDICTOR=2",
             "grad16-deflate-predictor"))
    add("gdal", "cgrad16-lzw-tiled",
        gdal("cgrad16.png", "-ot UInt16 -co COMPRESS=LZW -co TILED=YES", "cgrad16-lzw-tiled"))
    add("gdal", "alpha", gdal("alpha.png", "", "alpha"))
    add("gdal", "alpha-deflate", gdal("alpha.png", "-co COMPRESS=DEFLATE", "alpha-deflate"))
    add("gdal", "photo-cog", gdal("photo.png", "", "photo-cog", driver="COG"))
    add("gdal", "photo-cog-jpeg", gdal("photo.png", "-co COMPRESS=JPEG", "photo-cog-jpeg",
                                       driver="COG"))
    add("gdal", "grad-float32", gdal("grad.png", "-ot Float32", "grad-float32"))
    add("gdal", "grad-int16", gdal("grad.png", "-ot Int16", "grad-int16"))

    # libtiff's tools: tiffcp from plain files ImageMagick writes, with every codec, planes,
    # tiles, bit order and strip sizes; fax2tiff from a raw fax page; tiffcrop.
    base = {"rgb": ("photo.png", "-type truecolor"), "grey": ("grad.png", "-type grayscale"),
            "palette": ("photo.png", "-type palette"), "bilevel": ("page.png", "-type bilevel -depth 1")}
    for kind, (src, opts) in base.items():
        add("libtiff", f"base-{kind}", f"{CONVERT} src/{src} {opts} -depth 8 -compress none "
            f"files/libtiff/base-{kind}.tif" if kind != "bilevel" else
            f"{CONVERT} src/{src} {opts} -compress none files/libtiff/base-{kind}.tif")
    tiffcp = []
    for kind in ("rgb", "grey", "palette"):
        for comp in ("none", "lzw", "lzw:2", "zip", "zip:2", "packbits", "jpeg", "zstd",
                     "lzma", "webp"):
            if comp in ("jpeg", "webp") and kind == "palette":
                continue
            # JPEG strips hold a multiple of 16 rows.
            rows = " -r 16" if comp == "jpeg" else ""
            tiffcp.append((kind, f"-c {comp}{rows}", f"{kind}-{comp.replace(':', 'p')}"))
        for extra, label in (("-p separate", "separate"), ("-t", "tiles"),
                             ("-t -w 64 -l 32", "tiles64x32"), ("-r 1", "rows1"),
                             ("-r 16", "rows16"), ("-f lsb2msb", "lsb2msb")):
            for comp in ("none", "lzw"):
                if extra == "-p separate" and kind != "rgb":
                    continue
                tiffcp.append((kind, f"-c {comp} {extra}", f"{kind}-{comp}-{label}"))
    tiffcp += [("rgb", "-c jpeg -r 16 -p separate", "rgb-jpeg-separate"),
               ("rgb", "-c jpeg -t", "rgb-jpeg-tiles"), ("rgb", "-c zip -t", "rgb-zip-tiles"),
               ("rgb", "-c lzw -f lsb2msb -t", "rgb-lzw-lsb2msb-tiles"),
               ("rgb", "-c jpeg:r -r 16", "rgb-jpeg-raw"),
               ("rgb", "-c jpeg:50 -r 16", "rgb-jpeg-q50"),
               ("rgb", "-c zip:p9", "rgb-zip-level9"),
               ("rgb", "-c lzw:2 -t -w 16 -l 16", "rgb-lzw-predictor-tiles16"),
               ("rgb", "-c lzw -p separate -t", "rgb-lzw-separate-tiles"),
               ("grey", "-c zip:2 -t -w 32 -l 48", "grey-zip-predictor-tiles32x48"),
               ("palette", "-c packbits -t", "palette-packbits-tiles")]
    for comp in ("none", "lzw", "packbits", "zip", "g3", "g3:1d:fill", "g3:2d", "g3:2d:fill",
                 "g4"):
        for extra, label in (("", ""), ("-f lsb2msb", "-lsb2msb"), ("-r 7", "-rows7")):
            tiffcp.append(("bilevel", f"-c {comp} {extra}",
                           f"bilevel-{comp.replace(':', '-')}{label}"))
    for kind, opts, name in tiffcp:
        add("libtiff", f"tiffcp-{name}",
            f"tiffcp {opts} files/libtiff/base-{kind}.tif files/libtiff/tiffcp-{name}.tif")
    raw = ("tiffcp -c {c} -r 100000 files/libtiff/base-bilevel.tif files/libtiff/{n}.in.tif && "
           f"{PY} -c \"import tifffile; p=tifffile.TiffFile('files/libtiff/{{n}}.in.tif').pages[0]; "
           "f=open('files/libtiff/{n}.in.tif','rb'); f.seek(p.dataoffsets[0]); "
           "open('files/libtiff/{n}.raw','wb').write(f.read(p.databytecounts[0]))\" && "
           "fax2tiff {i} -X 1728 -o files/libtiff/{n}.tif {o} files/libtiff/{n}.raw; "
           "status=$?; rm -f files/libtiff/{n}.raw files/libtiff/{n}.in.tif; exit $status")
    for name, comp, inputs, outputs in (("fax2tiff-default", "g3", "-M", ""),
                                        ("fax2tiff-g4in", "g4", "-4 -M", ""),
                                        ("fax2tiff-1d-out", "g3", "-M", "-5"),
                                        ("fax2tiff-g4-out", "g3", "-M", "-8"),
                                        ("fax2tiff-msb-out", "g3", "-M", "-m -p"),
                                        ("fax2tiff-lzw-out", "g4", "-4 -M", "-z")):
        add("libtiff", name, raw.format(c=comp, n=name, i=inputs, o=outputs))
    for name, src, opts in (("tiffcrop-region", "rgb", "-z 10,10,300,200"),
                            ("tiffcrop-rotate", "rgb", "-R 90"),
                            ("tiffcrop-lzw", "grey", "-c lzw"),
                            ("tiffcrop-mirror", "bilevel", "-F horiz -c g4"),
                            ("tiffcrop-tiles", "rgb", "-c zip -t")):
        add("libtiff", name,
            f"tiffcrop {opts} files/libtiff/base-{src}.tif files/libtiff/{name}.tif")
    for orientation in (3, 4):
        name = f"tiffset-orientation{orientation}"
        add("libtiff", name, f"cp files/libtiff/base-rgb.tif files/libtiff/{name}.tif && "
            f"tiffset -s 274 {orientation} files/libtiff/{name}.tif")
    add("libtiff", "tiff2bw", "tiff2bw files/libtiff/base-rgb.tif files/libtiff/tiff2bw.tif")
    add("libtiff", "ppm2tiff",
        f"{CONVERT} src/photo.png files/libtiff/ppm2tiff.ppm && ppm2tiff -c lzw "
        "files/libtiff/ppm2tiff.ppm files/libtiff/ppm2tiff.tif; status=$?; "
        "rm -f files/libtiff/ppm2tiff.ppm; exit $status")

    # Damaged files: real files with a run of bytes in the middle overwritten (where their
    # image data lies, whether the directory comes first or last), and files whose directory
    # comes first cut short. Where libtiff fails on such a file, a read that answers 0 is a
    # false success.
    scramble = (f"{PY} -c \"import random, sys; d=bytearray(open(sys.argv[1],'rb').read()); "
                "n=len(d); r=random.Random(n); a=n*45//100; "
                "d[a:a+max(8,n//50)]=bytes(r.randrange(256) for _ in range(max(8,n//50))); "
                "open(sys.argv[2],'wb').write(d)\"")
    for source in ("libtiff/base-rgb", "libtiff/tiffcp-rgb-lzw", "libtiff/tiffcp-grey-packbits",
                   "libtiff/tiffcp-palette-lzwp2", "libtiff/tiffcp-bilevel-g4",
                   "libtiff/tiffcp-bilevel-g3-1d-fill", "libtiff/tiffcp-bilevel-packbits",
                   "imagemagick/page-bilevel-fax", "imagemagick/photo-tiles-lzw",
                   "imagemagick/cgrad16-truecolor-lzw", "imagemagick/photo-truecoloralpha-lzw",
                   "imagemagick/photo-planar-lzw", "gdal/photo-deflate", "gdal/photo-jpeg",
                   "vips/photo-jpeg-tiles", "libtiff/tiffcp-rgb-zstd", "libtiff/tiffcp-rgb-lzma",
                   "gdal/photo-webp", "pillow/RGB-tiff_adobe_deflate", "pillow/1-group3",
                   "imagemagick/photo-grayscale-rle", "imagemagick/photo-palette-rle",
                   "imagemagick/logo-grayscale-rle", "gdal/grad-packbits",
                   "imagemagick/photo-grayscale-lzw", "imagemagick/text-bilevel-group4",
                   "vips/photo-packbits", "pillow/L-packbits"):
        name = f"{source.replace('/', '-')}-scrambled"
        add("damaged", name, f"{scramble} files/{source}.tif files/damaged/{name}.tif")
    for source in ("gdal/photo-none", "gdal/photo-lzw", "gdal/photo-deflate", "gdal/photo-jpeg",
                   "gdal/grad-packbits", "gdal/photo-lzw-tiled"):
        for percent in (60, 97):
            name = f"{source.replace('/', '-')}-cut{percent}"
            add("damaged", name, f"size=$(stat -c %s files/{source}.tif) && head -c "
                f"$((size * {percent} / 100)) files/{source}.tif > files/damaged/{name}.tif")

    # The public samples, copied.
    if samples and os.path.isdir(samples):
        for entry in sorted(os.listdir(samples)):
            if entry.lower().endswith((".tif", ".tiff")):
                stem = entry.rsplit(".", 1)[0]
                out.append(("samples", f"files/samples/{stem}.tif",
                            f"cp '{os.path.join(samples, entry)}' files/samples/{stem}.tif"))
    return out


def run(command, cwd):
    done = subprocess.run(["bash", "-c", command], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    return done.returncode, (done.stderr or done.stdout).strip().replace("\n", " ")[:300]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--samples", default="")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    samples = os.path.abspath(args.samples) if args.samples else ""
    for sub in ("src", "files/imagemagick", "files/vips", "files/pillow", "files/tifffile",
                "files/gdal", "files/libtiff", "files/samples", "files/damaged"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)

    for name, command in sources():
        if not os.path.exists(os.path.join(out, "src", name)):
            code, said = run(command, out)
            if code != 0:
                sys.exit(f"make_corpus: cannot make src/{name}: {said}")

    todo = recipes(samples)
    # The base files libtiff's tools start from come first, the damaged copies last.
    first = [r for r in todo if r[1].startswith("files/libtiff/base-")]
    last = [r for r in todo if r[0] == "damaged"]
    rest = [r for r in todo if r not in first and r not in last]
    made, skipped = [], []

    def make(recipe):
        producer, path, command = recipe
        if os.path.exists(os.path.join(out, path)):
            return recipe, 0, ""
        code, said = run(command, out)
        if code != 0 or not os.path.exists(os.path.join(out, path)):
            try:
                os.remove(os.path.join(out, path))
            except FileNotFoundError:
                pass
            return recipe, code or 1, said
        return recipe, 0, ""

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for batch in (first, rest, last):
            for recipe, code, said in pool.map(make, batch):
                (made if code == 0 else skipped).append((recipe, said))

    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        for (producer, path, command), _ in made:
            f.write(f"{path}\t{producer}\t{command}\n")
    with open(os.path.join(out, "skipped.tsv"), "w") as f:
        for (producer, path, command), said in skipped:
            f.write(f"{path}\t{producer}\t{command}\t{said}\n")
    print(f"make_corpus: {len(made)} files in {out}, {len(skipped)} recipes the tools refused "
          "(skipped.tsv)")


if __name__ == "__main__":
    main()
