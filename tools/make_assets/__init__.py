"""Generators for the pictures and sounds under assets/."""
