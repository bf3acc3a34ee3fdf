package Noctilog::Arrows;
# The back button's default images: base64 PNG text in lines of 72 characters.
# Written by app/share/make-arrows.pl from the PNG files beside it.
use strict;
use warnings;

our %BASE64 = (
    'back-arrow' => <<'END',
iVBORw0KGgoAAAANSUhEUgAAADIAAAAqCAYAAADxughHAAAAoklEQVR42u3ZyQ2AMAxE0VRC
JRSXQukFxIELYoktIc18fHABT8pij1vvbSVUK0hBTCHTvPhDdoQ15ABYQ84IS8gVwg5yh7CC
PCFsIG8IecgIQB4SQchCoghJSAbxVaUhSog0RA0RhigCwhBlxDBEHfE/COZooS476vnFfYio
FgXVNKLaeNRghRp1ceEDKg5CBXSoyBQVYqPWCrhFT+0QCwKoDScb4dX41vXYAAAAAElFTkSu
QmCC
END
    'up-arrow' => <<'END',
iVBORw0KGgoAAAANSUhEUgAAACoAAAAyCAYAAAAqRkmtAAAAk0lEQVR42u3Zuw2AMBAE0a2E
SijOhdILSEiEBhufff5MMPkLV1qFoHOEBBToatBtP+66hj7IGljVQlpj14LGkJZY1UZaYdUC
aYFVK2QpVi2RJVi1Rv7Fzgm1Qv7ByguZi5UnMgcrb2QqVj0gU7DqBfmFHRvqhXzDqjdkDDv/
egIKFChQoECBAgUKFChQoFyMQN27AAVD4dV9zjwrAAAAAElFTkSuQmCC
END
);

1;
