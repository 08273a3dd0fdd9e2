"""Checks a password as the appliance's login would."""

import ctypes


def password_matches(password, hashed):
    crypt = ctypes.CDLL("libcrypt.so.1").crypt
    crypt.restype = ctypes.c_char_p
    return crypt(password.encode(), hashed.encode()) == hashed.encode()
