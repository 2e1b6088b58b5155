// The four plug-in interfaces through which a Qt host (the settings
// application, the calibration tool) drives a scanner module. Slot order is
// part of the contract: hosts built elsewhere call through these vtables.
#pragma once

#include <QtPlugin>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/com/unknown.h"

// Shared by the settings plug-in and the calibration tool.
#define DUNE9X_KES_ID_PREFIX "com.kestrelon"

class IKesModuleBase {
 public:
  virtual ~IKesModuleBase() = default;
  virtual void setGuid(QString& halClsid) = 0;
  // Any IUnknown of the HAL; the module asks it for IMRVHAL.
  virtual void setModule_Instance(platform::IUnknown* instance) = 0;
  virtual int getModuleType() = 0;
  virtual QStringList getSupportedModels() = 0;
  virtual const QString& getModelCode() = 0;
  // A new pixmap the caller owns.
  virtual QPixmap* getImage(uint index) const = 0;
  virtual bool isModuleEnabled() = 0;
  virtual void notifyChanged() = 0;
  // Signals of the module's own meta-object (declared there).
  virtual void moduleSettingsHaveChanged(QObject* module) = 0;
  virtual void invokeGlobalHelpTopic(QString& topic, QString& subtopic) = 0;
};

class IKesModuleScanner {
 public:
  virtual ~IKesModuleScanner() = default;
  virtual const QString& getDisplayName() = 0;
  virtual const QString& getHeaderStyleSheet() = 0;
  virtual const QString& getFontFamily() = 0;
  virtual QString translateString(QString text) = 0;
  virtual void setScannerOption(QString option) = 0;
  virtual void* getScannerExtension() = 0;
};

class IKesModuleDocPanel {
 public:
  virtual ~IKesModuleDocPanel() = default;
  virtual QWidget* getDocPanelUI(uint index) const = 0;
  virtual const QString& getDocPanelTabName(uint index) const = 0;
};

class IKesModuleCfgPanel {
 public:
  virtual ~IKesModuleCfgPanel() = default;
  virtual QWidget* getCfgPanelUI(uint index) const = 0;
  virtual const QString& getCfgPanelTabName(uint index) const = 0;
};

#define IKesModuleBase_iid DUNE9X_KES_ID_PREFIX ".QtPoC.IKesModule/1.1"
#define IKesModuleScanner_iid DUNE9X_KES_ID_PREFIX ".QtPoC.IKesModuleScanner/1.2"
#define IKesModuleDocPanel_iid DUNE9X_KES_ID_PREFIX ".QtPoC.IKesModuleDocPanel/1.1"
#define IKesModuleCfgPanel_iid DUNE9X_KES_ID_PREFIX ".QtPoC.IKesModuleCfgPanel/1.1"

Q_DECLARE_INTERFACE(IKesModuleBase, IKesModuleBase_iid)
Q_DECLARE_INTERFACE(IKesModuleScanner, IKesModuleScanner_iid)
Q_DECLARE_INTERFACE(IKesModuleDocPanel, IKesModuleDocPanel_iid)
Q_DECLARE_INTERFACE(IKesModuleCfgPanel, IKesModuleCfgPanel_iid)
