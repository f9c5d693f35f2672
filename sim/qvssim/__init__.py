"""Simulated hypervisor host and management controller for end-to-end tests."""
