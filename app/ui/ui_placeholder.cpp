// The widgets library; its pages arrive with the GUI.
namespace tarnwick::ui {}
